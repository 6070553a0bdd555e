#include <gtest/gtest.h>

#include "support/LibraryHost.h"

namespace tarvesk::testing {
namespace {

TEST(Exports, FirstCallReportsTheInitialGuessByOffsets) {
  LoadedLibrary lib;
  RawRecord r = TaskRecordFor(7, {100, 150, 170, 120, 60, 90, 140});
  // Host X values do not survive.
  for (int i = 0; i <= 8; ++i) r.Set<double>(offset::kPoints + 16 * i, 1234.5);
  lib.StartFirst(r);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Get<std::int32_t>(offset::kPointCount), 7);
  const double xs[8] = {0, 0, 17, 34, 51, 68, 85, 100.92};
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(r.PointX(i), xs[i]) << i;
    EXPECT_NEAR(r.PointY(i), (0.035 - 0.015) / 0.00011236, 1e-9) << i;
  }
  EXPECT_EQ(r.PointX(0), 1234.5);
  EXPECT_EQ(r.PointX(8), 1234.5);
  EXPECT_GT(r.Functional(), 0);
  EXPECT_GT(r.ErrorNorm(), 0);
  EXPECT_EQ(r.Stop(), 0);
  EXPECT_EQ(r.bytes[offset::kIterateComplete], 1);
}

}  // namespace
}  // namespace tarvesk::testing
