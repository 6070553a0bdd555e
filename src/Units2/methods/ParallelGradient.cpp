#include "Units2/methods/ParallelGradient.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/Evaluator.h"
#include "Units2/kernels/ExtendedMath.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/ParallelGradientStages.h"
#include "Units2/interface/TaskParameters.h"
#include "Units2/methods/SavedIterate.h"

namespace tarvesk {

namespace {
// S at the start of the first inner step: its trial move, which then
// calibrates S by sqrt(m_prev / m).
constexpr Real kFirstStepScale = 0.0005L;
// Each backtracking retry shrinks S by this factor, until a later step moves
// less far than the first one.
constexpr Real kBacktrackingFactor = 0.6L;
// A probe move that the projection absorbs entirely is retried ten times longer.
constexpr Real kProbeEnlargement = 10;
// 87 degrees in radians: the displacement is the direction only when the
// cosine of its angle with g0 exceeds cos 87 deg (about 0.0523) in size;
// nearer the right angle the search returns g0.
constexpr Real kAngle87Degrees = 1.5184364492350668L;

Real ResidualThreshold() { return ExtendedSqrt(2) * 0.01L * 0.0001L; }

// Evaluates the functional and gradient at the roughness; false when the
// flow solver failed or the gradient is not finite.
bool Evaluate(TaskState& task) { return EvaluateAt(task, task.current) == EvaluationEnd::Evaluated; }

// x_i = x0_i + T g0_i / |g0| on nodes 1..11, projected.
void PlaceGradientMove(TaskState& task, Real T) {
  const Evaluation& b = task.base;
  for (int i = 1; i <= 11; ++i) task.current.Roughness[i] = b.Roughness[i] + T * b.Gradient[i] / b.GradientNorm;
  ProjectRoughness(task.current.Roughness);
}

// x_i = x0_i + sign(g0_i) T / 20000.00004 on nodes 1..11, projected.
void PlaceSignMove(TaskState& task, Real T) {
  const Evaluation& b = task.base;
  for (int i = 1; i <= 11; ++i)
    task.current.Roughness[i] = b.Roughness[i] + Sign(b.Gradient[i]) * T / channel::kReachLength;
  ProjectRoughness(task.current.Roughness);
}

// Places a probe move, enlarging T tenfold while the projection absorbs the
// whole move; false (and a stopped task) when the enlargements run out.
template <typename Place>
bool PlaceProbeMove(TaskState& task, Place place) {
  for (int enlargements = 0;; ++enlargements) {
    place(task, task.ProbeLength);
    if (TrapezoidDifferenceNorm(task.current.Roughness, task.base.Roughness, -1) != 0) return true;
    if (enlargements == kMaxProbeEnlargements) {
      FailTask(task, kProbeStuck);
      return false;
    }
    task.ProbeLength = task.ProbeLength * kProbeEnlargement;
  }
}

// The search ends at its count limit, the host's InnerStepLimit as the
// parameter's rule uses it (TaskParameters.h): the direction is formed from
// the point reached. The count starts at 1 and grows by one a step.
bool CountLimitReached(const TaskState& task) {
  const std::int32_t count = task.parallel.InnerStepCount;
  return count == UsedValue(ParameterOf(Parameter::InnerSteps), task.MethodCode, task.InnerStepLimit);
}
}  // namespace

bool ParallelMeasure(TaskState& task, const NodeVector& v, NodeVector& W, Real& m, Real nu) {
  const Evaluation& b = task.base;
  const Real sigma = Sign(TrapezoidInner(b.Gradient, v));
  task.parallel.GradientSign = sigma;
  for (int i = 0; i < kNodeCount; ++i) W[i] = sigma * v[i] / nu - b.Gradient[i] / b.GradientNorm;
  m = TrapezoidNorm(W);
  if (m < ResidualThreshold()) {
    task.parallel.InnerSearchDone = 1;
    return true;
  }
  return false;
}

bool ParallelStep(TaskState& task, NodeVector A, NodeVector B, NodeVector& x, Real S, Real& len) {
  ParallelState& s = task.parallel;
  NodeVector& D = task.Direction;
  for (int i = 0; i < kNodeCount; ++i) D[i] = s.InnerBeta * D[i] - A[i];
  for (int i = 0; i < kNodeCount; ++i) x[i] = B[i] + s.GradientSign * S * D[i];
  ProjectRoughness(x);
  len = TrapezoidDifferenceNorm(x, B, -1);
  if (len > 0) return false;
  s.InnerSearchDone = 1;
  return true;
}

void ParallelProbe(TaskState& task) {
  ParallelState& s = task.parallel;
  Real& T = task.ProbeLength;
  if (task.IterationCount > 1) T = Minimum(task.StepLimit, T * task.current.GradientNorm / task.previous.GradientNorm);

  // Gradient move.
  if (!PlaceProbeMove(task, PlaceGradientMove)) return;
  Evaluation A;
  A.Roughness = task.current.Roughness;
  if (EvaluateAt(task, A) != EvaluationEnd::Evaluated) return;
  NodeVector WA{};
  Real mA = 0;
  ParallelMeasure(task, A.Gradient, WA, mA, A.GradientNorm);

  // Sign move.
  if (!PlaceProbeMove(task, PlaceSignMove)) return;
  if (!Evaluate(task)) return;
  ParallelMeasure(task, task.current.Gradient, s.ParallelResidual, s.ParallelResidualNorm, task.current.GradientNorm);
  if (s.ParallelResidualNorm <= mA) return;

  // The gradient move is closer to parallel: take it.
  for (int i = 1; i <= 11; ++i) {
    s.ParallelResidual[i] = WA[i];
    task.current.Gradient[i] = A.Gradient[i];
  }
  PlaceGradientMove(task, T);
  s.ParallelResidualNorm = mA;
  task.current.GradientNorm = A.GradientNorm;
  task.current.Functional = A.Functional;
}

namespace {

void FirstInnerStep(TaskState& task) {
  ParallelState& s = task.parallel;
  Real& S = s.InnerStepScale;
  S = kFirstStepScale;
  s.MoveStart = task.current.Roughness;
  ParallelStep(task, s.PreviousParallelResidual, s.MoveStart, task.current.Roughness, S, s.FirstStepLength);
  if (!Evaluate(task)) return;
  if (ParallelMeasure(task, task.current.Gradient, s.ParallelResidual, s.ParallelResidualNorm,
                      task.current.GradientNorm))
    return;
  // The trial move calibrates the step factor.
  S = S * ExtendedSqrt(s.PreviousParallelResidualNorm / s.ParallelResidualNorm);
  ParallelStep(task, s.PreviousParallelResidual, s.MoveStart, task.current.Roughness, S, s.FirstStepLength);
  if (!Evaluate(task)) return;
  ParallelMeasure(task, task.current.Gradient, s.ParallelResidual, s.ParallelResidualNorm, task.current.GradientNorm);
}

void LaterInnerStep(TaskState& task) {
  ParallelState& s = task.parallel;
  Real& S = s.InnerStepScale;
  if (s.InnerStepCount > 2 && s.FirstStepLength <= s.LastStepLength) {
    // Backtracking: retry from the start of the previous step along -W_prev.
    s.InnerBeta = 0;
    for (int retries = 1;; ++retries) {
      S = kBacktrackingFactor * S;
      const bool absorbed =
          ParallelStep(task, s.PreviousParallelResidual, s.MoveStart, task.current.Roughness, S, s.LastStepLength);
      if (absorbed || s.LastStepLength < s.FirstStepLength) break;
      if (retries == kMaxBacktrackingRetries) {
        FailTask(task, kBacktrackingStuck);
        return;
      }
    }
    if (!Evaluate(task)) return;
    if (ParallelMeasure(task, task.current.Gradient, s.ParallelResidual, s.ParallelResidualNorm,
                        task.current.GradientNorm))
      return;
  }
  s.MoveStart = task.current.Roughness;
  s.InnerBeta = TrapezoidInner(s.ParallelResidual, s.ParallelResidual) /
                TrapezoidInner(s.PreviousParallelResidual, s.PreviousParallelResidual);
  ParallelStep(task, s.ParallelResidual, s.MoveStart, task.current.Roughness, S, s.LastStepLength);
  Evaluate(task);
}

}  // namespace

void InnerStep(TaskState& task) {
  ParallelState& s = task.parallel;
  s.InnerBeta = 0;
  s.PreviousParallelResidual = s.ParallelResidual;
  s.PreviousParallelResidualNorm = s.ParallelResidualNorm;
  if (ParallelMeasure(task, task.current.Gradient, s.ParallelResidual, s.ParallelResidualNorm,
                      task.current.GradientNorm))
    return;
  if (s.InnerStepCount == 1) {
    FirstInnerStep(task);
  } else {
    LaterInnerStep(task);
  }
  s.InnerStepCount = s.InnerStepCount + 1;
}

void ParallelGradientDirection(TaskState& task, NodeVector& d) {
  ParallelState& s = task.parallel;
  s.InnerStepCount = 1;
  s.InnerSearchDone = 0;
  SaveIterate(task);
  ParallelProbe(task);
  if (task.StopFlag) return RestoreIfNotFinite(task);

  do {
    InnerStep(task);
  } while (!(s.InnerSearchDone == 1 || CountLimitReached(task) || task.StopFlag));

  // The displacement from the base point to the point reached.
  const Evaluation& b = task.base;
  const NodeVector& x = task.current.Roughness;
  const Real c = TrapezoidInnerDifference(b.Gradient, x, b.Roughness) / b.GradientNorm /
                 TrapezoidDifferenceNorm(x, b.Roughness, -1);
  if (std::fabs(c) > ExtendedCos(kAngle87Degrees)) {
    const Real sign = Sign(c);
    for (int i = 0; i < kNodeCount; ++i) d[i] = sign * (x[i] - b.Roughness[i]);
  } else {
    d = b.Gradient;
  }
  RestoreIterate(task);
}

}  // namespace tarvesk
