#include "Units2/methods/TruncatedNewton.h"

#include "Units2/flow/Evaluator.h"
#include "Units2/kernels/ExtendedMath.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/SavedIterate.h"

namespace tarvesk {

namespace {
// The difference step h = 0.00001 |x|_T / |p|_T: the move h p has a
// trapezoid norm of 1e-5 times that of the roughness.
constexpr Real kRelativeDifferenceStep = 0.00001L;
}  // namespace

void NewtonCgDirection(TaskState& task, NodeVector& d, Real& dnorm) {
  const Evaluation& base = task.base;
  std::int32_t& steps = task.newton.NewtonCgSteps;
  SaveIterate(task);
  steps = 0;
  Real rr = 0;
  NodeVector r{}, p{}, Hp{}, zPrevious{};

  for (;;) {
    if (steps == 0) {
      for (int i = 0; i < kNodeCount; ++i) {
        d[i] = 0;
        r[i] = base.Gradient[i];
        p[i] = -r[i];
      }
      rr = TrapezoidInner(r, r);
    }
    const Real h = kRelativeDifferenceStep * TrapezoidNorm(base.Roughness) / TrapezoidNorm(p);
    for (int i = 0; i < kNodeCount; ++i) task.current.Roughness[i] = base.Roughness[i] + h * p[i];
    // A stop at the solve leaves the iterate as the failure left it; a
    // value that is not finite restores it.
    if (EvaluateAt(task, task.current) != EvaluationEnd::Evaluated) return RestoreIfNotFinite(task);
    for (int i = 0; i < kNodeCount; ++i) Hp[i] = (task.current.Gradient[i] - base.Gradient[i]) / h;
    const Real pHp = TrapezoidInner(p, Hp);

    if (pHp <= 0) {
      // Non-positive curvature: the iterate before the last step, or the
      // gradient itself when that iterate would be 0.
      if (steps > 1) {
        d = zPrevious;
      } else {
        for (int i = 0; i < kNodeCount; ++i) d[i] = -base.Gradient[i];
      }
      break;
    }
    const Real a = rr / pHp;
    zPrevious = d;
    for (int i = 0; i < kNodeCount; ++i) d[i] = zPrevious[i] + a * p[i];
    for (int i = 0; i < kNodeCount; ++i) r[i] = r[i] + a * Hp[i];
    const Real rrOld = rr;
    rr = TrapezoidInner(r, r);
    const Real beta = rr / rrOld;
    for (int i = 0; i < kNodeCount; ++i) p[i] = beta * p[i] - r[i];
    steps = steps + 1;

    // rr^2, the fourth power of the residual norm, against min(eta, sqrt|g|) |g|.
    const Real forcing = Minimum(task.ForcingLimit, ExtendedSqrt(base.GradientNorm)) * base.GradientNorm;
    if (!(rr * rr > forcing)) break;
    if (steps >= kMaxNewtonCgSteps) break;
  }

  for (int i = 0; i < kNodeCount; ++i) d[i] = -d[i];
  dnorm = TrapezoidNorm(d);
  task.StepLength = dnorm == 0 ? 0 : 1;
  RestoreIterate(task);
}

}  // namespace tarvesk
