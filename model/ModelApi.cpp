// The model C API: a task state set up as a task's first call sets it up,
// then evaluated at roughness vectors that the caller chooses.

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/interface/IterationDriver.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/interface/TaskState.h"
#include "Units2/kernels/GridKernels.h"
#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/Model.h"
#include "ModelHandle.h"

using tarvesk::NodeVector;
using tarvesk::Real;
using tarvesk::model::CopyText;
using tarvesk::model::Guarded;
using tarvesk::model::ReadRoughness;
using tarvesk::model::Solve;
using tarvesk::model::TakeFailure;

namespace {

// Used in this file for the report of TarveskModelConstants; the evaluations below do not clip a
// roughness to these two bounds themselves.
constexpr Real kLowerBound = 0.0L;
constexpr Real kUpperBound = 0.1L;
// Record inputs that the set-up copies but the model never uses.
constexpr std::int32_t kSetUpHistoryDepth = 5;
constexpr std::int32_t kSetUpInnerSteps = 10;

}  // namespace

extern "C" {

// The values carry no names, so their order is the contract: spacing, initial roughness, lower
// bound, upper bound. A value added later belongs at the end, with the count raised.
int TarveskModelConstants(long double* values, size_t count) {
  if (values == nullptr || count != TARVESK_MODEL_CONSTANTS) return TARVESK_MODEL_BAD_ARGUMENT;
  values[0] = tarvesk::channel::kSpacing;
  values[1] = tarvesk::kInitialRoughness;
  values[2] = kLowerBound;
  values[3] = kUpperBound;
  return TARVESK_MODEL_OK;
}

// Builds a ready model or none: *model is null after a failure, and the reason is copied to the
// caller's own buffer, because no handle remains to ask for it.
int TarveskModelCreate(const double* curve, size_t curveCount, TarveskModel** model, char* message,
                       size_t capacity) {
  // Emptied before the first check, so that a refusal without a text does not leave an older
  // message standing in the buffer.
  CopyText("", message, capacity);
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *model = nullptr;
  if (curve == nullptr || curveCount != TARVESK_MODEL_CURVE_POINTS) return TARVESK_MODEL_BAD_ARGUMENT;
  // Checked before the allocation, so a bad curve leaves nothing to release.
  for (std::size_t i = 0; i < curveCount; ++i) {
    if (!std::isfinite(curve[i])) return TARVESK_MODEL_BAD_ARGUMENT;
  }
  // The nothrow form gives null when memory runs out. This line stands outside the guarded call,
  // which needs the handle to exist first.
  TarveskModel* created = new (std::nothrow) TarveskModel();
  if (created == nullptr) {
    CopyText(tarvesk::model::kNoMemoryText, message, capacity);
    return TARVESK_MODEL_NO_MEMORY;
  }
  const int status = Guarded(created, [&](TarveskModel& m) {
    TaskRecord record;
    // The inputs not named below are handed to the set-up as 0 and not as whatever the stack held.
    std::memset(&record, 0, sizeof record);
    record.MethodCode = 1;
    record.InnerStepLimit = kSetUpInnerSteps;
    record.HistoryDepth = kSetUpHistoryDepth;
    // The record's points are filled from index 1: curve[0] goes to Points[1], and Points[0] stays
    // 0.
    for (int i = 1; i <= TARVESK_MODEL_CURVE_POINTS; ++i) record.Points[i].Y = curve[i - 1];
    // The first call of a task: inputs, reference roughness, steady flow;
    // then the observations from the reference and the initial guess.
    tarvesk::FirstCallSetUp(m.task, record);
    // Must follow the first-call set-up, whose reference the observations are made from.
    tarvesk::IterationZeroSetUp(m.task, record);
    // A zero gradient at the initial guess sets the stop flag without a
    // message: the model is still usable.
    if (m.task.StopFlag != 0 && !m.task.Message.Empty()) {
      TakeFailure(m);
      return TARVESK_MODEL_FLOW_FAILED;
    }
    // Lowered so that a flag left by the set-up is not carried into the evaluations that follow.
    m.task.StopFlag = 0;
    m.problem = std::make_unique<tarvesk::design::DesignedProblem>();
    // The model starts on the default design and keeps it until TarveskModelSetDesign succeeds, so
    // the design calls work right after creation.
    if (!tarvesk::design::SetUpProblem(*m.problem, m.task.flow, m.task.ReferenceRoughness,
                                       tarvesk::design::DefaultDesign())) {
      m.message = "the flow of the reference fails in dual numbers";
      return TARVESK_MODEL_FLOW_FAILED;
    }
    // Copied once the problem is complete. The copy stays on the default design when
    // TarveskModelSetDesign later replaces m.problem, which is what the system's gradient calls
    // rely on.
    m.system = std::make_unique<tarvesk::design::DesignedProblem>(*m.problem);
    return TARVESK_MODEL_OK;
  });
  if (status != TARVESK_MODEL_OK) {
    // The text lives in the handle, so it has to be copied out before the delete.
    CopyText(created->message, message, capacity);
    delete created;
    return status;
  }
  created->countedFrom = created->task.Evaluations;  // the set-up is not counted
  *model = created;
  return TARVESK_MODEL_OK;
}

// A null handle is accepted, as delete on null does nothing.
void TarveskModelDestroy(TarveskModel* model) { delete model; }

int TarveskModelReference(const TarveskModel* model, long double* roughness, size_t count) {
  if (model == nullptr || roughness == nullptr || count != TARVESK_MODEL_NODES) return TARVESK_MODEL_BAD_ARGUMENT;
  for (int j = 0; j < TARVESK_MODEL_NODES; ++j) roughness[j] = model->task.ReferenceRoughness[j];
  return TARVESK_MODEL_OK;
}

// The observed depths at the two ends of the channel, one value per time level, as held by the
// task's flow. TarveskModelDesignObservations instead reads the grid of the current design.
int TarveskModelObservations(const TarveskModel* model, long double* upstream, size_t upstreamCount,
                             long double* downstream, size_t downstreamCount) {
  if (model == nullptr || upstream == nullptr || downstream == nullptr || upstreamCount != TARVESK_MODEL_LEVELS ||
      downstreamCount != TARVESK_MODEL_LEVELS) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  for (int k = 0; k < TARVESK_MODEL_LEVELS; ++k) {
    upstream[k] = model->task.flow.ObservedDepthUpstream[k];
    downstream[k] = model->task.flow.ObservedDepthDownstream[k];
  }
  return TARVESK_MODEL_OK;
}

int TarveskModelFunctional(TarveskModel* model, const long double* n, size_t count, long double* functional) {
  NodeVector x{};
  if (functional == nullptr || !ReadRoughness(n, count, x)) return TARVESK_MODEL_BAD_ARGUMENT;
  return Guarded(model, [&](TarveskModel& m) {
    Real j = 0;
    // Solve reports a failed flow by returning false, and the caller's functional is then left as
    // it was.
    if (!Solve(m, x, j)) return TARVESK_MODEL_FLOW_FAILED;
    *functional = j;
    return TARVESK_MODEL_OK;
  });
}

int TarveskModelGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                         long double* density, size_t densityCount, long double* densityNorm) {
  NodeVector x{};
  if (functional == nullptr || density == nullptr || densityNorm == nullptr ||
      densityCount != TARVESK_MODEL_NODES || !ReadRoughness(n, count, x)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    Real j = 0;
    // The solve has to come first and at the same x: the adjoint is handed the task state that
    // this solve has just worked on.
    if (!Solve(m, x, j)) return TARVESK_MODEL_FLOW_FAILED;
    NodeVector g{};
    Real norm = 0;
    tarvesk::AdjointGradient(m.task, x, g, norm);
    // A vanishing gradient raises the stop flag without a message; for the
    // model it is a result like any other.
    m.task.StopFlag = 0;
    *functional = j;
    for (int k = 0; k < TARVESK_MODEL_NODES; ++k) density[k] = g[k];
    *densityNorm = norm;
    return TARVESK_MODEL_OK;
  });
}

// A gradient by central differences, to compare others with. It takes two solves for each of the
// 11 inner nodes, 22 in all, and each solve can fail on its own. Nodes 0 and 12 are not moved and
// come back as 0.
int TarveskModelCentralGradient(TarveskModel* model, const long double* n, size_t count, long double relativeStep,
                                long double* gradient, size_t gradientCount) {
  NodeVector x{};
  // The step must lie strictly between 0 and 0.1. The negated test refuses a NaN as well, and a
  // step of 0, which would divide by 0 below.
  if (gradient == nullptr || gradientCount != TARVESK_MODEL_NODES || !ReadRoughness(n, count, x) ||
      !(relativeStep > 0 && relativeStep < 0.1L)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    NodeVector fd{};
    for (int j = 1; j < tarvesk::kLastNode; ++j) {
      // The step is relative to the node's own value: 0.02 with a relative step of 0.001 moves by
      // 0.00002. A node at 0 has no size to scale by and moves by the relative step itself.
      const Real h = relativeStep * (x[j] != 0 ? std::fabs(x[j]) : 1.0L);
      // Copied afresh from x for each node, so that one node at a time differs from the given
      // roughness.
      NodeVector plus = x, minus = x;
      plus[j] += h;
      minus[j] -= h;
      Real jp = 0, jm = 0;
      if (!Solve(m, plus, jp) || !Solve(m, minus, jm)) return TARVESK_MODEL_FLOW_FAILED;
      // The steps as they were rounded into the two points.
      fd[j] = (jp - jm) / ((plus[j] - x[j]) + (x[j] - minus[j]));
    }
    // Copied after the last node, so a solve that fails midway does not leave a partial gradient
    // with the caller.
    for (int k = 0; k < TARVESK_MODEL_NODES; ++k) gradient[k] = fd[k];
    return TARVESK_MODEL_OK;
  });
}

// Solves at n and copies out the depth and discharge over the grid and the time of each level.
int TarveskModelFlow(TarveskModel* model, const long double* n, size_t count, long double* depth, size_t depthCount,
                     long double* discharge, size_t dischargeCount, long double* levelTime, size_t levelCount) {
  NodeVector x{};
  if (depth == nullptr || discharge == nullptr || levelTime == nullptr || depthCount != TARVESK_MODEL_GRID ||
      dischargeCount != TARVESK_MODEL_GRID || levelCount != TARVESK_MODEL_LEVELS || !ReadRoughness(n, count, x)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    Real j = 0;
    // The functional in j is not reported; the solve is made for the flow that it leaves in the
    // task state.
    if (!Solve(m, x, j)) return TARVESK_MODEL_FLOW_FAILED;
    const tarvesk::FlowState& flow = m.task.flow;
    for (int node = 0; node < TARVESK_MODEL_NODES; ++node) {
      for (int k = 0; k < TARVESK_MODEL_LEVELS; ++k) {
        // Node by node with the level running fastest: with 22 levels, node 2 at level 3 is entry
        // 2 * 22 + 3 = 47.
        depth[node * TARVESK_MODEL_LEVELS + k] = flow.Depth[node][k];
        discharge[node * TARVESK_MODEL_LEVELS + k] = flow.Discharge[node][k];
      }
    }
    for (int k = 0; k < TARVESK_MODEL_LEVELS; ++k) levelTime[k] = flow.LevelTime[k];
    return TARVESK_MODEL_OK;
  });
}

int TarveskModelErrorNorm(const TarveskModel* model, const long double* n, size_t count, long double* norm) {
  NodeVector x{};
  if (model == nullptr || norm == nullptr || !ReadRoughness(n, count, x)) return TARVESK_MODEL_BAD_ARGUMENT;
  // This call does not go through Guarded, so it sets the task's floating-point environment
  // itself. The object has to be alive while the norm is computed.
  tarvesk::platform::TaskFloatingPointEnvironment environment;
  *norm = tarvesk::TrapezoidDifferenceNorm(x, model->task.ReferenceRoughness, -1);
  return TARVESK_MODEL_OK;
}

// The task's counters run on from the set-up, so what is reported is their distance from a mark: 7
// solves now and 2 at the mark give 5.
int TarveskModelCounts(const TarveskModel* model, uint64_t* flowSolves, uint64_t* adjointSweeps) {
  if (model == nullptr || flowSolves == nullptr || adjointSweeps == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  const tarvesk::EvaluationCounts& now = model->task.Evaluations;
  *flowSolves = static_cast<uint64_t>(now.flowSolves - model->countedFrom.flowSolves);
  *adjointSweeps = static_cast<uint64_t>(now.adjointSweeps - model->countedFrom.adjointSweeps);
  return TARVESK_MODEL_OK;
}

int TarveskModelResetCounts(TarveskModel* model) {
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  // Moves the mark and leaves the task's own counters as they are.
  model->countedFrom = model->task.Evaluations;
  return TARVESK_MODEL_OK;
}

// Returns the full length of the message without the terminating zero, whatever the capacity, so a
// caller can size a buffer by it. A null handle gives an empty text and 0.
size_t TarveskModelMessage(const TarveskModel* model, char* buffer, size_t capacity) {
  if (model == nullptr) {
    CopyText("", buffer, capacity);
    return 0;
  }
  CopyText(model->message, buffer, capacity);
  return model->message.size();
}

}  // extern "C"
