// What the observations of a design can tell at one roughness: the
// Gauss-Newton matrix A = J^T J of the design's residuals, its eigenvalues
// (the squares of the singular values of J) and eigenvectors (the right
// singular vectors: the combinations of node roughness that the data
// determine, from the best to the worst), and with noise of standard
// deviation sigma the linearised posterior standard deviation of every
// node's roughness,
//   Cov = A^-1 (sigma^2 sum_i s_i^2 j_i j_i^T) A^-1,
// with j_i the Jacobian rows and s_i the noise scales of the rows (1 for an
// observation of weight 1, 0 for the regularisation): sigma^2 A^-1 when
// every weight is 1 and there is no regularisation. When A is singular (a
// combination of roughness no observation sees) the condition and every
// standard deviation are infinite.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ObservationDesign.h"
#include "SymmetricEigen.h"
#include "Units2/kernels/GridKernels.h"

namespace tarvesk::design {

struct Identifiability {
  NodeVector singularValues{};  // descending
  NodeMatrix vectors{};         // column c: the singular vector of singular value c
  Real condition = 0;           // largest over smallest singular value
  NodeVector posteriorStd{};    // per node, for the noise given
};

NodeMatrix GaussNewtonMatrix(const Residuals& r);
Identifiability IdentifiabilityOf(const Residuals& r, Real noise);
// The same on the task's tied problem, where the unknowns are nodes 1..11
// and nodes 0 and 12 follow nodes 1 and 11: the Jacobian is J T (node 1's
// column gains node 0's, node 11's gains node 12's). Its 11 singular values
// come first (the last two are 0), singular vector c is vectors[1..11][c]
// for c < 11 (rows 0 and 12 and columns 11 and 12 are 0), and nodes 0 and
// 12 have the posterior of nodes 1 and 11.
Identifiability TiedIdentifiabilityOf(const Residuals& r, Real noise);

// What the data determine of an estimate. A roughness parameter of range
// [lower, upper] (a node of the channel, whose range is [0, 0.1], or a zone
// or node of a reach, with its own bounds) is not determined when its band
// of kBandSds posterior standard deviations either side of the estimate is
// wider than its range (such a band says no more than the range does; it is
// unbounded where the data do not see a combination at all), or when the
// estimate sits on a bound (within kBoundTolerance of it: an interior
// solver's steps stop just inside).
inline constexpr int kBandSds = 2;
// The largest posterior sd of a determined parameter of range [lower, upper].
inline constexpr Real LargestDeterminedStd(Real lower, Real upper) { return (upper - lower) / (2 * kBandSds); }
inline constexpr Real kUndeterminedStd = LargestDeterminedStd(kRoughnessMinimum, kRoughnessMaximum);
inline constexpr Real kBoundTolerance = 1e-8L;
// The two warnings begin so, what is not determined following.
inline constexpr const char* kUndeterminedWarning = "the data do not determine";
inline constexpr const char* kBoundWarning = "the estimate sits on a bound of the roughness range at";

struct ParameterVerdict {
  bool wide = false;     // the band is wider than the range, or unbounded
  bool onBound = false;
  bool Determined() const { return !wide && !onBound; }
};
ParameterVerdict JudgeParameter(Real estimate, Real posteriorStd, Real lower, Real upper);

// The warnings' texts: what (e.g. "nodes 3, 4", or a reach's parameter
// name), the largest posterior sd among them ("up to" when there are
// several) at the noise given (m), and the range.
std::string UndeterminedText(const std::string& what, Real sd, bool upTo, Real noise, Real lower, Real upper);
std::string BoundText(const std::string& what);

struct Determination {
  std::array<bool, kNodeCount> determined{};
  std::vector<std::string> warnings;  // none when every node is determined
};
// The estimate n with the posterior standard deviation of each node at the
// noise given (m), which the warning quotes. On the task's tied problem
// nodes 0 and 12 follow nodes 1 and 11: they are judged with them and not
// named.
Determination DeterminationOf(const NodeVector& n, const NodeVector& posteriorStd, Real noise, bool tied);

}  // namespace tarvesk::design
