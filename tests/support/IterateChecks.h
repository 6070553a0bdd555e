// Test support: bitwise comparisons of extended reals and of the iterate
// (roughness, gradient, gradient norm, functional) that methods 3 and 6
// evaluate points around and must restore.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "support/TaskFixture.h"

namespace tarvesk::testing {

// The 10 significant bytes of an extended real.
inline bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

inline ::testing::AssertionResult SameNodes(const NodeVector& a, const NodeVector& b) {
  for (int i = 0; i < kNodeCount; ++i) {
    if (!SameBits(a[i], b[i])) {
      return ::testing::AssertionFailure() << "node " << i << ": " << static_cast<double>(a[i]) << " vs "
                                           << static_cast<double>(b[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

struct Iterate {
  NodeVector roughness, gradient;
  Real gradientNorm, functional;
};

inline Iterate Snapshot(const TaskState& t) {
  return {t.current.Roughness, t.current.Gradient, t.current.GradientNorm, t.current.Functional};
}

inline void ExpectIterate(const TaskState& t, const Iterate& s) {
  EXPECT_TRUE(SameNodes(t.current.Roughness, s.roughness));
  EXPECT_TRUE(SameNodes(t.current.Gradient, s.gradient));
  EXPECT_TRUE(SameBits(t.current.GradientNorm, s.gradientNorm));
  EXPECT_TRUE(SameBits(t.current.Functional, s.functional));
}

// Runs further iterations through the driver, one host call each.
inline void Advance(PreparedTask& p, int iterations) {
  for (int k = 0; k < iterations; ++k) {
    RunTask(*p.task, p.record);
    ASSERT_EQ(p.task->StopFlag, 0) << "iteration " << k + 1;
  }
}

}  // namespace tarvesk::testing
