#include "Units2/methods/TruncatedNewton.h"

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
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
  BaseIterate& base = task.base;
  std::int32_t& steps = task.newton.NewtonCgSteps;
  SaveIterate(task);
  steps = 0;
  Real rr = 0;
  NodeVector r{}, p{}, Hp{}, zPrevious{};

  for (;;) {
    if (steps == 0) {
      for (int i = 0; i < kNodeCount; ++i) {
        d[i] = 0;
        r[i] = base.BaseGradient[i];
        p[i] = -r[i];
      }
      rr = TrapezoidInner(r, r);
    }
    const Real h = kRelativeDifferenceStep * TrapezoidNorm(base.BaseRoughness) / TrapezoidNorm(p);
    for (int i = 0; i < kNodeCount; ++i) task.Roughness[i] = base.BaseRoughness[i] + h * p[i];
    task.Functional = SolveFlow(task, task.Roughness);
    if (task.StopFlag) return RestoreIfNotFinite(task);
    AdjointGradient(task, task.Roughness, task.Gradient, task.GradientNorm);
    if (task.NonFiniteStop) return RestoreIterate(task);
    for (int i = 0; i < kNodeCount; ++i) Hp[i] = (task.Gradient[i] - base.BaseGradient[i]) / h;
    const Real pHp = TrapezoidInner(p, Hp);

    if (pHp <= 0) {
      // Non-positive curvature: the iterate before the last step, or the
      // gradient itself when that iterate would be 0.
      if (steps > 1) {
        d = zPrevious;
      } else {
        for (int i = 0; i < kNodeCount; ++i) d[i] = -base.BaseGradient[i];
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
    const Real forcing = Minimum(task.ForcingLimit, ExtendedSqrt(base.BaseGradientNorm)) * base.BaseGradientNorm;
    if (!(rr * rr > forcing)) break;
    if (steps >= kMaxNewtonCgSteps) break;
  }

  for (int i = 0; i < kNodeCount; ++i) d[i] = -d[i];
  dnorm = TrapezoidNorm(d);
  task.StepLength = dnorm == 0 ? 0 : 1;
  RestoreIterate(task);
}

}  // namespace tarvesk
