// What the server and a run's worker process say to each other over the
// worker's stdin and stdout: one line each way per message.
//
//   server -> worker: the job (first line), then commands: run, pause, step, stop
//   worker -> server: one "call" line after each library call, one "end" line
//                     with the run's result as every host reports it
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Outcome.h"
#include "Record.h"

namespace tarvesk::serve {

// One run's task and how the worker paces it.
struct WorkerJob {
  host::TaskInputs inputs;
  int maxCalls = 5000;
  int delayMs = 0;     // pause between two calls, so that a person can follow
  bool paused = false; // wait for run or step before the first call
};

enum class WorkerCommand { Run, Pause, Step, Stop };

std::string JobLine(const WorkerJob& job);
// Throws std::runtime_error when the line is not a job.
WorkerJob ParseJobLine(const std::string& line);

const char* CommandWord(WorkerCommand command);
// False when the line is no command.
bool ParseCommand(const std::string& line, WorkerCommand& command);

// A call's record as the page shows it. seconds: time inside the library;
// endTime: CLOCK_MONOTONIC when the call returned, which lets a reader on
// the same machine measure how long the line took to reach it; a browser,
// which has no such clock, measures from endWallTime, the same instant in
// seconds since 1970.
std::string CallLine(const host::CallReport& report, double seconds, double endTime, double endWallTime);

// How a run ended, as the worker (or, for time limit and worker failure,
// the server) saw it, in the outcome vocabulary of every host.
using RunEnd = host::Outcome;

// result: the run's result as every host reports it (RunResult.h), or null.
std::string EndLine(RunEnd end, const std::string& message, int calls,
                    const nlohmann::ordered_json& result = nullptr);

}  // namespace tarvesk::serve
