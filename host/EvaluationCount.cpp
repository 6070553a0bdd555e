#include "EvaluationCount.h"

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"

// TARVESK_SOLVE_FLOW_SYMBOL and TARVESK_ADJOINT_SYMBOL are the mangled names
// of the two functions, given by the build beside the --wrap options.
#define TARVESK_PASTE2(a, b) a##b
#define TARVESK_PASTE(a, b) TARVESK_PASTE2(a, b)
#define TARVESK_REAL(symbol) TARVESK_PASTE(__real_, symbol)
#define TARVESK_WRAP(symbol) TARVESK_PASTE(__wrap_, symbol)

namespace {
tarvesk::host::EvaluationCount g_count;
}  // namespace

extern "C" {
tarvesk::Real TARVESK_REAL(TARVESK_SOLVE_FLOW_SYMBOL)(tarvesk::TaskState& task, const tarvesk::NodeVector& n);
void TARVESK_REAL(TARVESK_ADJOINT_SYMBOL)(tarvesk::TaskState& task, const tarvesk::NodeVector& n,
                                           tarvesk::NodeVector& gradient, tarvesk::Real& gradientNorm);

tarvesk::Real TARVESK_WRAP(TARVESK_SOLVE_FLOW_SYMBOL)(tarvesk::TaskState& task, const tarvesk::NodeVector& n) {
  ++g_count.solves;
  return TARVESK_REAL(TARVESK_SOLVE_FLOW_SYMBOL)(task, n);
}
void TARVESK_WRAP(TARVESK_ADJOINT_SYMBOL)(tarvesk::TaskState& task, const tarvesk::NodeVector& n,
                                           tarvesk::NodeVector& gradient, tarvesk::Real& gradientNorm) {
  // With the stop flag set the solver returns at once: no sweep is made.
  if (task.StopFlag == 0) ++g_count.sweeps;
  TARVESK_REAL(TARVESK_ADJOINT_SYMBOL)(task, n, gradient, gradientNorm);
}
}  // extern "C"

namespace tarvesk::host {

EvaluationCount EvaluationsSoFar() { return g_count; }

}  // namespace tarvesk::host
