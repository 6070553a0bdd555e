// A host that uses the addresses below 4 GiB up after loading the library:
// the message strings, which must lie there, were taken at load, so every
// failing task still shows its own text and never reads as converged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/LibraryHost.h"
#include "support/LowMemoryWindow.h"

namespace tarvesk::testing {
namespace {

struct FailingTask {
  std::int32_t method;
  std::array<double, 7> curve;
  int calls;
  const char* message;
};

TEST(LowMemoryWindow, AFailureAfterTheWindowIsUsedUpShowsItsOwnText) {
  const FailingTask tasks[] = {
      {7, {100, 150, 170, 120, 60, 90, 140}, 2, "Error! The method code 7 is not valid: the valid codes are 0 to 6."},
      {1, {600, 600, 600, 600, 600, 600, 600}, 1, "Error! The depth of water is negative at x=20 km."},
  };
  for (const FailingTask& t : tasks) {
    const int status = InChildProcess([&] {
      LoadedLibrary lib;
      if (ExhaustLowMemoryWindow() == 0) return 10;
      RawRecord r = TaskRecordFor(t.method, t.curve);
      lib.StartFirst(r);
      for (int call = 1; call < t.calls; ++call) lib.StartNext(r);
      if (r.Stop() != 1) return 11;
      if (r.Message() != t.message) {
        std::fprintf(stderr, "shown: \"%s\"\n", r.Message().c_str());
        return 12;
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << "method " << t.method << ": 10 nothing reserved, 11 no stop, 12 another text";
  }
}

}  // namespace
}  // namespace tarvesk::testing
