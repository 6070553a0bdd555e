// A run's worker: this very program in its worker mode, a child process
// with a pipe to its stdin and one from its stdout.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarvesk::serve {

struct WorkerProcess {
  pid_t pid = -1;
  int toWorker = -1;    // its stdin, non-blocking: a stuck worker never blocks the server
  int fromWorker = -1;  // its stdout
};

// The path of the running executable, to start workers from.
std::string OwnExecutable();

// Starts `exe serve-worker --library library`. The worker dies with the
// thread that started it (PR_SET_PDEATHSIG), so call this from a thread that
// lives as long as the server. Throws std::runtime_error.
WorkerProcess StartWorker(const std::string& exe, const std::string& library);

// "exited with status 3", "was killed by signal 9 (Killed)".
std::string DescribeExit(int waitStatus);

// Reaps the worker; kills it first when it has not ended within graceMs.
int ReapWorker(pid_t pid, int graceMs);

}  // namespace tarvesk::serve
