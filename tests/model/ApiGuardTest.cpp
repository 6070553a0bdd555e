// Every failure that escapes the body of a C API call becomes its own
// status with its text in the handle's message; none crosses the C
// boundary, and none reads as out of memory unless memory ran out.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApiGuard.h"
#include "field/InputError.h"
#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/Model.h"

namespace tarvesk::model {
namespace {

struct Case {
  const char* name;
  std::function<int()> body;
  int status;
  std::string message;  // the whole message the handle keeps
};

// A thrown object of no standard type.
struct Unrelated {};

TEST(ApiGuard, EachKindOfFailureHasItsOwnStatusAndText) {
  const std::vector<Case> cases = {
      {"result passed through", [] { return TARVESK_MODEL_FLOW_FAILED; }, TARVESK_MODEL_FLOW_FAILED, "before"},
      {"refused argument", []() -> int { throw std::invalid_argument("step: 0.5 is outside 0 < step < 0.1"); },
       TARVESK_MODEL_BAD_ARGUMENT, "step: 0.5 is outside 0 < step < 0.1"},
      {"fault in a file",
       []() -> int { throw field::InputError("reach.toml", 3, "reach.nodes", "not a whole number"); },
       TARVESK_MODEL_BAD_ARGUMENT, "reach.toml:3: reach.nodes: not a whole number"},
      {"memory", []() -> int { throw std::bad_alloc(); }, TARVESK_MODEL_NO_MEMORY, "memory ran out inside the model"},
      {"index out of range", []() -> int { throw std::out_of_range("node 14 of 13"); },
       TARVESK_MODEL_INTERNAL_ERROR, "internal error of the model: node 14 of 13"},
      {"other fault", []() -> int { throw std::runtime_error("the tape is full"); }, TARVESK_MODEL_INTERNAL_ERROR,
       "internal error of the model: the tape is full"},
      {"unrelated object", []() -> int { throw Unrelated{}; }, TARVESK_MODEL_INTERNAL_ERROR,
       "internal error of the model: an exception of no standard type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = "before";
    EXPECT_EQ(GuardedCall(message, c.body), c.status);
    EXPECT_EQ(message, c.message);
  }
}

TEST(ApiGuard, TheHostsFloatingPointEnvironmentIsBackAfterAFailure) {
  const unsigned short hostControl = 0x027F;  // 53-bit precision, as a host may leave it
  unsigned short saved = 0;
  asm volatile("fnstcw %0" : "=m"(saved));
  asm volatile("fldcw %0" : : "m"(hostControl));
  std::string message;
  unsigned short inside = 0;
  const int status = GuardedCall(message, [&]() -> int {
    asm volatile("fnstcw %0" : "=m"(inside));
    throw std::runtime_error("fault");
  });
  unsigned short after = 0;
  asm volatile("fnstcw %0" : "=m"(after));
  asm volatile("fldcw %0" : : "m"(saved));
  EXPECT_EQ(status, TARVESK_MODEL_INTERNAL_ERROR);
  EXPECT_EQ(inside & 0x0300, 0x0300) << "the body runs at 64-bit precision";
  EXPECT_EQ(after, hostControl);
}

}  // namespace
}  // namespace tarvesk::model
