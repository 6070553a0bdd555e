#include "WorkerMain.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "Library.h"
#include "LineChannel.h"
#include "WorkerProtocol.h"

namespace tarvesk::serve {

namespace {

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
    host::WriteLine(kOut, EndLine(RunEnd::Crashed, std::string("the worker got no valid job: ") + e.what(), 0));
    return 2;
  }

  try {
    host::TaskLibrary library(libraryPath);
    TaskRecord record = host::MakeStartRecord(job.inputs);
    Pace pace;
    pace.paused = job.paused;
    int call = 0;
    while (call < job.maxCalls) {
      if (!AwaitNextCall(in, pace, call == 0 ? 0 : job.delayMs)) {
        if (pace.serverGone) return 0;
        host::WriteLine(kOut, EndLine(RunEnd::Stopped, "", call));
        return 0;
      }
      ++call;
      const double start = host::MonotonicSeconds();
      if (call == 1) {
        library.StartFirst(record);
      } else {
        library.StartNext(record);
      }
      const double end = host::MonotonicSeconds();
      const host::CallReport report = host::ReadReport(record, call);
      if (!host::WriteLine(kOut, CallLine(report, end - start, end))) return 0;
      if (record.StopFlag != 0) {
        host::WriteLine(kOut, EndLine(report.hasMessage ? RunEnd::Failed : RunEnd::Converged, report.message, call));
        return 0;
      }
    }
    host::WriteLine(kOut, EndLine(RunEnd::CallLimit, "", call));
  } catch (const host::LibraryError& e) {
    host::WriteLine(kOut, EndLine(RunEnd::NoLibrary, e.what(), 0));
    return 2;
  }
  return 0;
}

}  // namespace tarvesk::serve
