// Loads the library, runs tasks that leave a message and size the history
// arrays, unloads it, and does so twice: valgrind reports any block that
// unloading does not release.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "tarvesk/TaskRecord.h"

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
    // A sound task in the same loaded library keeps that message in its records.
    record.IterationCount = 0;
    for (int i = 1; i <= 7; ++i) record.Points[i].Y = 120;
    for (int call = 0; call < 5; ++call) start(&record);
    if (record.Message == 0) return 3;
    dlclose(handle);
  }
  return 0;
}
