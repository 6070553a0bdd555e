#include "Units2/interface/IterationDriver.h"

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "Units2/flow/Evaluator.h"
#include "Units2/flow/FlowSolver.h"
#include "Units2/flow/Hydraulics.h"
#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/InputChecks.h"
#include "Units2/interface/TaskParameters.h"
#include "Units2/interface/TaskRecordIO.h"
#include "Units2/kernels/GridKernels.h"
#include "Units2/methods/MethodSteps.h"
#include "platform/FloatingPointEnvironment.h"

namespace tarvesk {

namespace {

constexpr const char* kHistoryTooDeep =
    "Error! The history depth is too large: at most 65536 correction pairs can be stored.";
constexpr const char* kNoTask =
    "Error! No task has been started: pass an iteration count of 0 to start one.";

// Resizes a history to rows x columns, keeping the elements present in both
// shapes and zeroing new ones.
void ResizeHistory(std::vector<MyArray>& history, std::size_t rows) {
  history.resize(rows);
  for (MyArray& row : history) row.resize(kHistoryColumns, 0.0L);
}

// Halves e until e + 1 rounds to 1, then doubles it back: the smallest power
// of two that still changes 1, 2^-63 for the 64-bit significand.
Real ComputeMachineEpsilon() {
  Real e = 1;
  volatile Real s;
  do {
    e = e * 0.5L;
    s = e + 1;
  } while (s != 1);
  return e * 2;
}

// A new task starts from the state of a freshly loaded library, so that its
// records never depend on the task before it: every value a method reads
// before it writes it (the end nodes of Direction that the step bound reads,
// a direction, a flow level or an observation left by an earlier task, a
// non-finite value among them) is zero again, and there is no message. Three
// things carry over: the history rows of method 2, which the set-up resizes
// and which method 2 reads only after the current task has written them,
// the message strings themselves, which records still point at, and the
// gradient source of an in-process tool.
void ResetToLoadTimeState(TaskState& task) {
  std::vector<MyArray> steps = std::move(task.StepHistory);
  std::vector<MyArray> changes = std::move(task.GradientChangeHistory);
  MessageText message = std::move(task.Message);
  const GradientSource gradientSource = task.gradientSource;
  task = TaskState{};
  task.gradientSource = gradientSource;
  task.StepHistory = std::move(steps);
  task.GradientChangeHistory = std::move(changes);
  task.Message = std::move(message);
  task.Message.Set("");
}

// A task with an input that is not a finite number starts stopped: nothing
// is sized or solved, and its first call reports the initial guess with no
// functional or error norm (both 0), the stop flag and the message.
void RefuseTask(TaskState& task, const std::string& message) {
  task.current.Roughness.fill(kInitialRoughness);
  task.IterationCount = 0;
  task.IterationLimit = 1;
  task.IterateComplete = 1;
  task.TaskStarted = 1;
  task.InputsRefused = 1;
  FailTask(task, message.c_str());
}

}  // namespace

Real RelativeChange(Real value, Real previous) {
  if (previous == 0) return value == 0 ? 0 : std::numeric_limits<Real>::infinity();
  return std::fabs(value - previous) / previous;
}

void ApplyStoppingRule(TaskState& task) {
  if (task.ErrorNorm == 0) {
    task.StopFlag = 1;
  } else if (RelativeChange(task.ErrorNorm, task.PreviousErrorNorm) < kStoppingThreshold &&
             RelativeChange(task.current.Functional, task.previous.Functional) < kStoppingThreshold) {
    task.StopFlag = 1;
  }
}

void FirstCallSetUp(TaskState& task, const TaskRecord& record) {
  const RecordInputs in = ReadRecordInputs(record);
  ResetToLoadTimeState(task);
  task.MethodCode = in.MethodCode;
  task.InnerStepLimit = in.InnerStepLimit;
  task.CurvatureConstant = in.CurvatureConstant;
  task.ForcingLimit = in.ForcingLimit;
  const std::string refusal = NonFiniteInputMessage(in);
  if (!refusal.empty()) {
    RefuseTask(task, refusal);
    return;
  }
  task.HistoryDepth =
      static_cast<std::int32_t>(UsedValue(ParameterOf(Parameter::History), in.MethodCode, in.HistoryDepth));

  bool historyFailed = false;
  if (task.HistoryDepth > kMaxHistoryDepth) {
    historyFailed = true;
  } else {
    try {
      const std::size_t rows = static_cast<std::size_t>(task.HistoryDepth) + 1;
      ResizeHistory(task.StepHistory, rows);
      ResizeHistory(task.GradientChangeHistory, rows);
    } catch (const std::bad_alloc&) {
      historyFailed = true;
    }
  }

  ConvertHostCurve(task, in.HostY);
  InterpolateControlCurve(task, kControlPointCount, 2);

  task.IterationCount = 0;
  task.IterationLimit = 1;
  task.StopFlag = 0;
  task.IterateComplete = 1;
  task.TaskStarted = 1;

  FlowSetUp(task.flow, task.current.Roughness);
  task.MachineEpsilon = ComputeMachineEpsilon();

  // The task cannot run without its histories: it stops at its first write-back.
  if (historyFailed) FailTask(task, kHistoryTooDeep);
}

void IterationZeroSetUp(TaskState& task, TaskRecord& record) {
  task.ReferenceRoughness = task.current.Roughness;
  // The set-up runs on after a failure, and the solve of the initial guess
  // on the depths a failed reference solve left may fail as well, for a
  // reason of its own: the task shows the first failure, the one that
  // stopped it (a history that cannot be had, the reference's flow).
  std::string firstFailure = task.StopFlag ? task.Message.Text() : std::string();
  task.current.Functional = SolveFlow(task, task.ReferenceRoughness);
  if (firstFailure.empty() && task.StopFlag) firstFailure = task.Message.Text();
  for (int k = 0; k < kLevelCount; ++k) {
    task.flow.ObservedDepthUpstream[k] = task.flow.Depth[0][k];
    task.flow.ObservedDepthDownstream[k] = task.flow.Depth[kLastNode][k];
  }
  task.current.Roughness.fill(kInitialRoughness);
  task.StepStart = task.current.Roughness;
  task.ErrorNorm = TrapezoidDifferenceNorm(task.current.Roughness, task.ReferenceRoughness, -1);
  task.StepLimit = TrapezoidNorm(task.current.Roughness) / 2;
  task.ProbeLength = 0.01L * task.StepLimit;
  task.EuclideanStepLimit = InteriorNorm(task.current.Roughness) / 2;
  // A stop at the solve leaves the gradient as it was: the first write-back
  // reports the stop.
  EvaluateAt(task, task.current);
  if (!firstFailure.empty()) task.Message.Set(firstFailure);
  task.previous = task.current;
  WriteTaskRecord(task, record);
  task.IterationCount = 1;
}

void RunTask(TaskState& task, TaskRecord& record) {
  for (;;) {
    task.LineSearchDone = 0;
    task.StepLength = 1;
    if (task.IterationCount == 0) {
      // A refused task has nothing to evaluate, even when ExitTask sends it here again.
      if (task.InputsRefused) {
        task.IterationCount = 1;
      } else {
        IterationZeroSetUp(task, record);
      }
      continue;
    }
    WriteTaskRecord(task, record);
    if (task.StopFlag) return;

    const StepOutcome step = RunMethodStep(task);
    // A failure in the direction step, or a value that is not finite
    // anywhere in the step: the iterate is the last finite one, reported now.
    if (step == StepOutcome::Report || task.NonFiniteStop) continue;
    // A line search has evaluated and committed the new point itself.
    if (step == StepOutcome::Searched) task.LineSearchDone = 1;
    ProjectRoughness(task.current.Roughness);

    if (task.LineSearchDone == 0) {
      task.previous = task.current;
      if (EvaluateAt(task, task.current) != EvaluationEnd::Evaluated) continue;
    }

    task.PreviousErrorNorm = task.ErrorNorm;
    task.ErrorNorm = TrapezoidDifferenceNorm(task.current.Roughness, task.ReferenceRoughness, -1);

    ApplyStoppingRule(task);
    // A method code that names no method: the unchanged roughness stops the
    // task by the rule above, which alone would read as convergence. The
    // task stops here, in its first iteration, as a failure that says why.
    if (step == StepOutcome::NoMethod) FailTask(task, InvalidMethodCodeMessage(task.MethodCode).c_str());

    task.IterationCount = task.IterationCount + 1;
    if (task.IterationCount > task.IterationLimit) return;
  }
}

void StartTask(TaskState& task, TaskRecord& record) {
  if (ReadIterationCount(record) == 0) {
    FirstCallSetUp(task, record);
  } else if (!task.TaskStarted) {
    // A continuing call with no task to continue: report a stopped, empty task.
    FailTask(task, kNoTask);
    WriteTaskRecord(task, record);
    return;
  }
  RunTask(task, record);
}

namespace {

// Ends a host call that an exception cut short: the task stops with text,
// and the record shows the stop and the text, whatever the call had
// written into it before.
void StopAtBoundary(TaskState& task, TaskRecord& record, const char* text) {
  FailTask(task, text);
  WriteMessageField(task, record);
  record.StopFlag = 1;
}

}  // namespace

void RunGuarded(TaskState& task, TaskRecord& record, HostCallBody body) {
  platform::TaskFloatingPointEnvironment environment;
  try {
    body(task, record);
  } catch (const std::bad_alloc&) {
    StopAtBoundary(task, record, kOutOfMemory);
  } catch (...) {
    StopAtBoundary(task, record, kUnexpectedFailure);
  }
}

void RunHostCall(TaskState& task, TaskRecord& record) { RunGuarded(task, record, StartTask); }

void ExitCurrentTask(TaskState& task) {
  if (!task.TaskStarted) return;  // nothing to exit; the count stays 0
  task.IterationCount = task.IterationLimit - 1;
}

}  // namespace tarvesk
