#include "WorkerMain.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "Library.h"
#include "EvaluationCount.h"
#include "LineChannel.h"
#include "RunResult.h"
#include "TaskRun.h"
#include "WorkerProtocol.h"

namespace tarvesk::serve {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kIn = 0;
constexpr int kOut = 1;

// Where the worker stands between two calls.
struct Pace {
  bool paused = false;
  bool stop = false;
  bool serverGone = false;
};

void Apply(WorkerCommand command, Pace& pace, bool& stepNow) {
  switch (command) {
    case WorkerCommand::Run: pace.paused = false; break;
    case WorkerCommand::Pause: pace.paused = true; break;
    case WorkerCommand::Step:
      pace.paused = true;
      stepNow = true;
      break;
    case WorkerCommand::Stop: pace.stop = true; break;
  }
}

// Waits until the next call is due: after delayMs when running, on a step
// when paused. Commands that arrive meanwhile are applied at once. Returns
// false when the run must end instead (stop, or the server closed stdin).
bool AwaitNextCall(host::LineReader& in, Pace& pace, int delayMs) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  bool stepNow = false;
  while (true) {
    std::string line;
    while (in.Next(line)) {
      WorkerCommand command;
      if (ParseCommand(line, command)) Apply(command, pace, stepNow);
    }
    if (pace.stop) return false;
    if (stepNow) return true;
    int timeout = -1;
    if (!pace.paused) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    if (!in.Fill(timeout)) {
      pace.serverGone = true;
      return false;
    }
    if (timeout == 0) {
      // Nothing more was waiting: take what came in this last read, then call.
      while (in.Next(line)) {
        WorkerCommand command;
        if (ParseCommand(line, command)) Apply(command, pace, stepNow);
      }
      if (pace.stop) return false;
      if (!pace.paused || stepNow) return true;
    }
  }
}

// The task's flow solves (besides the one of the observations) and adjoint
// sweeps up to the end of this call, as the library counts them, and what
// the call made; none once a call could not be counted.
void Count(const host::TaskLibrary& library, host::TaskResult& task, host::CallReport& report) {
  TarveskTaskCounts counts{};
  task.countsKnown = task.countsKnown && library.ReadTaskCounts(counts);
  if (!task.countsKnown) return;
  const host::CallReport* before = task.calls.empty() ? nullptr : &task.calls.back();
  const long long solvesBefore = before ? *before->nfev + host::kObservationSolves : 0;
  const long long sweepsBefore = before ? *before->njev : 0;
  task.costs.push_back({counts.FlowSolves - solvesBefore, counts.AdjointSweeps - sweepsBefore});
  report.nfev = counts.FlowSolves - host::kObservationSolves;
  report.njev = counts.AdjointSweeps;
}

}  // namespace

int WorkerMain(const std::string& libraryPath) {
  // Die with the server, and hold none of its sockets or other runs' pipes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  syscall(SYS_close_range, 3U, ~0U, 0U);

  host::LineReader in(kIn);
  std::string line;
  while (!in.Next(line)) {
    if (!in.Fill(-1)) return 1;
  }
  WorkerJob job;
  try {
    job = ParseJobLine(line);
  } catch (const std::exception& e) {
    host::WriteLine(kOut, EndLine(RunEnd::WorkerFailed, std::string("the worker got no valid job: ") + e.what(), 0));
    return 2;
  }

  try {
    host::TaskLibrary library(libraryPath);
    TaskRecord record = host::MakeStartRecord(job.inputs);
    host::RunSettings settings;
    settings.inputs = job.inputs;
    settings.maxCalls = job.maxCalls;
    settings.library = libraryPath;
    host::TaskResult task;
    task.countsKnown = library.HasTaskCounts();
    const auto end = [&](RunEnd how, const std::string& message) {
      // The result's end as the worker saw it; the server sets its own on
      // every result (RunBoard), a stop or a kill by the host included.
      task.outcome = how;
      if (!task.calls.empty()) task.endPoint = host::TaskEndPointOf(library);
      const Json result = task.calls.empty() ? Json(nullptr) : host::RunResultJson(host::SummarizeRun(settings, task));
      host::WriteLine(kOut, EndLine(how, message, static_cast<int>(task.calls.size()), result));
    };
    Pace pace;
    pace.paused = job.paused;
    int call = 0;
    while (call < job.maxCalls) {
      if (!AwaitNextCall(in, pace, call == 0 ? 0 : job.delayMs)) {
        if (pace.serverGone) return 0;
        end(RunEnd::UserStopped, "");
        return 0;
      }
      ++call;
      const double start = host::MonotonicSeconds();
      if (call == 1) {
        library.StartFirst(record);
      } else {
        library.StartNext(record);
      }
      const double ended = host::MonotonicSeconds();
      const double endedWall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      task.seconds += ended - start;
      host::CallReport report = host::ReadReport(record, call);
      Count(library, task, report);
      if (!host::WriteLine(kOut, CallLine(report, ended - start, ended, endedWall))) return 0;
      task.calls.push_back(std::move(report));
      if (record.StopFlag != 0) {
        const host::CallReport& last = task.calls.back();
        end(!last.hasMessage ? RunEnd::Converged : call == 1 ? RunEnd::FailedToStart : RunEnd::Stopped, last.message);
        return 0;
      }
    }
    end(RunEnd::CallLimit, "");
  } catch (const host::LibraryError& e) {
    host::WriteLine(kOut, EndLine(RunEnd::LibraryNotLoaded, e.what(), 0));
    return 2;
  }
  return 0;
}

}  // namespace tarvesk::serve
