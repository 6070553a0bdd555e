/*
 * libFuzzer target: the hostile host against the library linked in, built
 * with AddressSanitizer, UndefinedBehaviorSanitizer and coverage. Any fault
 * the host finds aborts, so libFuzzer keeps the input as a crash.
 *
 * The standard tasks' records of a freshly loaded library are taken once,
 * at start-up, each in a child process forked before this process has run
 * any task: the child's library is as fresh as a newly loaded one.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostileHost.h"

static StandardRecords g_fresh[kHostileStandardMethods];
static const HostileLibrary g_library = {StartFirst, StartNext, ExitTask};

static void AbortOnFault(const char* what) {
  fprintf(stderr, "hostile host: %s\n", what);
  abort();
}

static void TakeFreshRecords(int method, StandardRecords* out) {
  int fds[2];
  pid_t pid;
  size_t got = 0;
  int status = 0;
  if (pipe(fds) != 0) abort();
  pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    const char* p = (const char*)out;
    size_t left = sizeof *out;
    close(fds[0]);
    HostileRunStandardTask(&g_library, method, out);
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(3);
      p += n;
      left -= (size_t)n;
    }
    _exit(0);
  }
  close(fds[1]);
  while (got < sizeof *out) {
    ssize_t n = read(fds[0], (char*)out + got, sizeof *out - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fds[0]);
  waitpid(pid, &status, 0);
  if (got != sizeof *out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "hostile host: the standard task with method %d failed in a fresh library\n", method);
    abort();
  }
}

int LLVMFuzzerInitialize(int* argc, char*** argv) {
  int m;
  (void)argc;
  (void)argv;
  HostileOnFault = AbortOnFault;
  HostileReferenceFailure = HostileReferenceFailureOfUnit;
  for (m = 0; m < kHostileStandardMethods; ++m) TakeFreshRecords(m, &g_fresh[m]);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostileRunInput(&g_library, g_fresh, data, size);
  return 0;
}
