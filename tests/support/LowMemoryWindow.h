// Test support: the addresses below 4 GiB used up, as a host that maps
// memory there can use them up, and a check run in a child process so that
// the exhausted window does not reach other tests.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace tarvesk::testing {

// Reserves every free range that MAP_32BIT can still place, without access;
// returns the bytes reserved. Afterwards a low-memory allocation fails.
inline std::size_t ExhaustLowMemoryWindow() {
  std::size_t reserved = 0;
  for (std::size_t size = std::size_t{1} << 31; size >= 4096; size /= 2) {
    for (;;) {
      void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
      if (block == MAP_FAILED) break;
      reserved += size;
    }
  }
  return reserved;
}

// Runs check in a forked child; its return value is the child's exit status
// (0 for success), and a child that dies by a signal gives -signal.
inline int InChildProcess(const std::function<int()>& check) {
  const pid_t child = fork();
  if (child == 0) _exit(check());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace tarvesk::testing
