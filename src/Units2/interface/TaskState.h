// Everything a task keeps between host calls, in one place. The library
// holds one instance behind its exports; it is all zero when the library is
// loaded and lasts until the next task or until the library is unloaded.
#pragma once

#include <string>

#include "Units2/NumberTypes.h"
#include "Units2/flow/FlowState.h"
#include "Units2/interface/Evaluation.h"
#include "Units2/interface/MessageText.h"
#include "Units2/methods/MethodState.h"

namespace tarvesk {

// One (X, Y) pair of the control curve in model units.
struct CurvePoint {
  Real64 X = 0;
  Real64 Y = 0;
};

// Flow solves and adjoint sweeps made in a task. They are not part of the
// record: hosts and tools that run the unit in-process read them to learn
// what each call cost.
struct EvaluationCounts {
  long long flowSolves = 0;     // SolveFlow calls: one flow solve and functional each
  long long adjointSweeps = 0;  // AdjointGradient calls made with the stop flag clear: one backward sweep each
};

// The iterate as the last write-back reported it: its 13 nodes (which the
// record's seven control points do not carry), J and the error norm.
struct ReportedPoint {
  NodeVector roughness{};
  Real functional = 0;
  Real errorNorm = 0;
  bool written = false;  // a call has written a record back since the library was loaded
};

struct TaskState;

// A gradient in place of the adjoint sweep, with its signature: the density
// along the reach at n (0 at nodes 0 and 12) and its trapezoid norm, over
// the flow that the solve of n has just left.
using GradientSource = void (*)(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

struct TaskState {
  // The iterate and the one before it. current.Roughness holds the
  // reference curve until iteration 0. previous is the iterate as it stood
  // before the latest line-search commit or re-evaluation of the driver;
  // the iteration-0 set-up starts it as a copy of current.
  Evaluation current;
  Evaluation previous;
  NodeVector ReferenceRoughness{};  // roughness that produced the observations

  // Directions of the methods.
  NodeVector Direction{};
  NodeVector DiagonalScale{};
  NodeVector ScaledDirection{};
  NodeVector ScaledGradient{};
  NodeVector PreviousScaledGradient{};  // method 2: ScaledGradient when its latest search committed
  NodeVector StepStart{};               // method 2: where its latest step began
  NodeVector QuasiNewtonDirection{};
  Real DirectionNorm = 0;
  std::vector<MyArray> StepHistory;            // method 2: roughness steps s
  std::vector<MyArray> GradientChangeHistory;  // method 2: scaled-gradient changes y

  // Distance to the reference and step lengths.
  Real ErrorNorm = 0;
  Real PreviousErrorNorm = 0;  // ErrorNorm of the iteration before
  Real StepLimit = 0;
  Real EuclideanStepLimit = 0;
  Real ProbeLength = 0;
  Real StepBound = 0;   // the initial step of this iteration's line search
  Real StepLength = 0;  // not a length: 1 at the top of every pass, 0 when no step is taken

  // Counters, inputs of the record and flags.
  std::int32_t IterationCount = 0;
  std::int32_t IterationLimit = 0;  // always 1: the loop runs one iteration per host call
  std::int32_t MethodCode = 0;
  std::int32_t InnerStepLimit = 0;
  Real CurvatureConstant = 0;
  Real ForcingLimit = 0;
  std::int32_t HistoryDepth = 0;
  MessageText Message;
  std::uint8_t StopFlag = 0;
  std::uint8_t IterateComplete = 0;  // 0 while method 6 computes its direction
  std::uint8_t LineSearchDone = 0;   // 1 when this pass's line search has evaluated the new point
  std::uint8_t TaskStarted = 0;  // 1 once a record with IterationCount 0 has started a task
  std::uint8_t NonFiniteStop = 0;  // 1 once a value that is not finite has stopped the task
  std::uint8_t InputsRefused = 0;  // 1 when the first call refused an input that is not finite: nothing is solved
  Real MachineEpsilon = 0;
  std::array<CurvePoint, 9> CurvePoints{};

  // What the task has evaluated since its first call set it up, and what
  // it had evaluated when it last wrote its record back.
  EvaluationCounts Evaluations;
  EvaluationCounts EvaluationsAtWrite;
  ReportedPoint ReportedAtWrite;

  // Null: every evaluation takes the adjoint sweep. Only a tool that runs
  // the unit in-process sets it (to compare the methods on another
  // gradient); the record cannot reach it, and a new task keeps it.
  GradientSource gradientSource = nullptr;

  // State of the other subsystems.
  FlowState flow;
  ConjugateState conjugate;
  Evaluation base;  // the iterate saved by methods 3 and 6 while they evaluate points of their own
  NewtonState newton;
  ParallelState parallel;
};

// Sets the stop flag and makes text the task's message.
void FailTask(TaskState& task, const char* text);
// FailTask for a value that is not finite: the callers that evaluate points
// then return at once and commit nothing of the point.
void FailNotFinite(TaskState& task, const std::string& text);

}  // namespace tarvesk
