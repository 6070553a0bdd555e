// Test support: the addresses below 4 GiB used up, as a host that maps
// memory there can use them up, and a check run in a child process so that
// the exhausted window does not reach other tests.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarvesk::testing {

// Reserves, without access, every free page of [begin, begin + size): the
// range is taken whole where it is free, else halved; returns the bytes.
inline std::size_t ReserveFreePages(std::uintptr_t begin, std::size_t size) {
  void* want = reinterpret_cast<void*>(begin);
  void* block = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (block == want) return size;
  if (block != MAP_FAILED) munmap(block, size);  // a kernel that took the address as a hint
  if (size <= 4096) return 0;
  return ReserveFreePages(begin, size / 2) + ReserveFreePages(begin + size / 2, size / 2);
}

// Reserves every range that MAP_32BIT can still place (the kernel places it
// between 1 GiB and 2 GiB), without access; returns the bytes reserved.
// Afterwards a low-memory allocation fails.
inline std::size_t ExhaustLowMemoryWindow() {
  std::size_t reserved = ReserveFreePages(std::uintptr_t{1} << 30, std::size_t{1} << 30);
  // Whatever a kernel with another window still places there.
  for (std::size_t size = std::size_t{1} << 30; size >= 4096; size /= 2) {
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
