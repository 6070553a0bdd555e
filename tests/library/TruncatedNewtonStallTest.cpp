#include <gtest/gtest.h>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

// With the forcing limit 0.25 on this curve the Newton direction stops
// descending after a few iterations. The line search then takes no step, the
// iterate stays as it was and would give the same direction in every later
// call: the task stops instead, with the reason in the record.
TEST(TruncatedNewton, ADirectionThatDoesNotDescendStopsTheTaskWithItsReason) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(3, {100, 150, 170, 120, 60, 90, 140}, 0.9L, 0.25L);
  const int calls = RunToStop(lib, r, 200);
  EXPECT_LT(calls, 200);
  ASSERT_EQ(r.Stop(), 1);
  EXPECT_EQ(r.Message(), "Error! The truncated Newton direction is not a descent direction.");
  // The record of the stopped task is the iterate reached, and stays so.
  const RawRecord stopped = r;
  lib.StartNext(r);
  EXPECT_EQ(r.bytes, stopped.bytes);
  EXPECT_LT(r.ErrorNorm(), 1.03L);
}

}  // namespace
}  // namespace tarvesk::testing
