// Loads the library, runs tasks that leave a message and size the history
// arrays, unloads it, and does so twice: valgrind reports any heap block
// that unloading does not release. The message strings live in pages of
// their own, which valgrind does not track: the probe checks that the page
// of every message it saw is gone once the library is unloaded.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "tarvesk/TaskRecord.h"

// True while the page holding address is mapped in this process.
bool Mapped(std::uintptr_t address) {
  const long page = sysconf(_SC_PAGESIZE);
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(address & ~static_cast<std::uintptr_t>(page - 1));
  return mincore(start, 1, &resident) == 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int round = 0; round < 2; ++round) {
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    auto start = reinterpret_cast<TarveskStartFunction>(dlsym(handle, "StartFirst"));
    TaskRecord record;
    std::memset(&record, 0, sizeof record);
    record.MethodCode = 2;
    record.HistoryDepth = 7;
    // A rough reach: the reference flow fails and leaves its message.
    for (int i = 1; i <= 7; ++i) record.Points[i].Y = 600;
    start(&record);
    if (record.Message == 0) return 3;
    const std::uintptr_t message = record.Message;
    // A sound task in the same loaded library, on a record of its own; the
    // failing task's record is dropped still holding its message.
    TaskRecord sound;
    std::memset(&sound, 0, sizeof sound);
    sound.MethodCode = 2;
    sound.HistoryDepth = 7;
    for (int i = 1; i <= 7; ++i) sound.Points[i].Y = 120;
    for (int call = 0; call < 5; ++call) start(&sound);
    if (!Mapped(message)) return 4;
    dlclose(handle);
    if (Mapped(message)) {
      std::fprintf(stderr, "the message string at %#lx outlived the library\n", static_cast<unsigned long>(message));
      return 5;
    }
  }
  return 0;
}
