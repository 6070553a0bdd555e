/*
 * Counts calls of SolveFlow and AdjointGradient by standing between caller and function. With the
 * linker's --wrap, a call of the wrapped symbol lands in the __wrap_ function, which adds one to
 * g_counts and passes its arguments on to the __real_ name, the function itself. To measure a
 * piece of work, reset the counts, run it, then read them.
 */
#include "SolveCounter.h"

#include "NumberTypes.h"
#include "interface/TaskState.h"

namespace {
tarvesk::host::sweep::SolveCounts g_counts;
}  // namespace

// tarvesk::SolveFlow(TaskState&, const NodeVector&) and
// tarvesk::AdjointGradient(TaskState&, const NodeVector&, NodeVector&, Real&)
// by their linker names.
extern "C" {
// The names spell out the parameter types, with NodeVector as an array of 13 long doubles; a
// change of signature or node count needs new names here and in the linker options.
tarvesk::Real __real__ZN7tarvesk9SolveFlowERNS_9TaskStateERKSt5arrayIeLm13EE(tarvesk::TaskState& task,
                                                                            const tarvesk::NodeVector& n);
void __real__ZN7tarvesk15AdjointGradientERNS_9TaskStateERKSt5arrayIeLm13EERS3_Re(tarvesk::TaskState& task,
                                                                                const tarvesk::NodeVector& n,
                                                                                tarvesk::NodeVector& gradient,
                                                                                tarvesk::Real& norm);

tarvesk::Real __wrap__ZN7tarvesk9SolveFlowERNS_9TaskStateERKSt5arrayIeLm13EE(tarvesk::TaskState& task,
                                                                            const tarvesk::NodeVector& n) {
  // Counted before the call, so a solve that fails is included.
  ++g_counts.flow;
  return __real__ZN7tarvesk9SolveFlowERNS_9TaskStateERKSt5arrayIeLm13EE(task, n);
}

void __wrap__ZN7tarvesk15AdjointGradientERNS_9TaskStateERKSt5arrayIeLm13EERS3_Re(tarvesk::TaskState& task,
                                                                                const tarvesk::NodeVector& n,
                                                                                tarvesk::NodeVector& gradient,
                                                                                tarvesk::Real& norm) {
  ++g_counts.adjoint;
  __real__ZN7tarvesk15AdjointGradientERNS_9TaskStateERKSt5arrayIeLm13EERS3_Re(task, n, gradient, norm);
}
}

namespace tarvesk::host::sweep {

SolveCounts CurrentSolveCounts() { return g_counts; }
void ResetSolveCounts() { g_counts = {}; }

}  // namespace tarvesk::host::sweep
