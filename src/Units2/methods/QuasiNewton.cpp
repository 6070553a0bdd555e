#include "Units2/methods/QuasiNewton.h"

#include <algorithm>

#include "Units2/kernels/GridKernels.h"

namespace tarvesk {

namespace {
// Columns 2..12 of a history row hold nodes 1..11.
constexpr int kFirstColumn = 2;
constexpr int kLastColumn = 12;
// Columns 0..13 of a row are copied out for the inner products, which read
// columns 2..12: the working copies of one pair.
constexpr std::size_t kPairColumns = 14;
}  // namespace

void QuasiNewtonUpdate(TaskState& task, NodeVector gs, NodeVector gsPrevious, NodeVector& d) {
  auto& S = task.StepHistory;
  auto& Y = task.GradientChangeHistory;
  // The histories have HistoryDepth + 1 rows; never reach past them.
  const std::int32_t M = std::min<std::int32_t>(task.HistoryDepth, static_cast<std::int32_t>(S.size()) - 1);
  if (M < 1) return;

  MyArray alpha(static_cast<std::size_t>(M) + 1);  // alpha_k for k = 1..M
  MyArray s(kPairColumns), y(kPairColumns);        // one pair copied out of a row

  for (std::int32_t k = M; k >= 2; --k) {
    for (int c = kFirstColumn; c <= kLastColumn; ++c) {
      S[k][c] = S[k - 1][c];
      Y[k][c] = Y[k - 1][c];
    }
  }
  for (int c = kFirstColumn; c <= kLastColumn; ++c) {
    S[1][c] = task.current.Roughness[c - 1] - task.StepStart[c - 1];
    Y[1][c] = gs[c - 1] - gsPrevious[c - 1];
  }

  for (int i = 1; i <= 11; ++i) d[i] = gs[i];
  Real gamma = 1;
  auto used = [&](std::int32_t k) { return k + 1 <= task.IterationCount; };
  auto copyPair = [&](std::int32_t k) {
    std::copy(S[k].begin(), S[k].begin() + kPairColumns, s.begin());
    std::copy(Y[k].begin(), Y[k].begin() + kPairColumns, y.begin());
  };

  for (std::int32_t k = 1; k <= M; ++k) {
    if (!used(k)) continue;
    copyPair(k);
    const Real ys = RowRowDot(y, s);
    if (ys == 0) {
      FailTask(task, kCurvatureViolated);
      return;  // d keeps the partial result; the working arrays are released here
    }
    if (k == 1) gamma = ys / RowRowDot(y, y);
    alpha[k] = RowNodeDot(s, d) / ys;
    for (int c = kFirstColumn; c <= kLastColumn; ++c) d[c - 1] = d[c - 1] - alpha[k] * y[c];
  }

  for (int i = 1; i <= 11; ++i) d[i] = gamma * d[i];

  for (std::int32_t k = M; k >= 1; --k) {
    if (!used(k)) continue;
    copyPair(k);
    const Real ys = RowRowDot(y, s);
    const Real b = RowNodeDot(y, d) / ys;
    for (int c = kFirstColumn; c <= kLastColumn; ++c) d[c - 1] = d[c - 1] + (alpha[k] - b) * s[c];
  }
}

}  // namespace tarvesk
