/*
 * Linux loader of the record dump host: libTarvesk.so through dlopen and
 * dlsym, as a host program loads it.
 *
 *   tarvesk_record_dump LIBRARY [--negative-depth-message]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "RecordDump.h"

/* Fills a HostLibrary with the three exports, hands it to one of the two dump routines and turns
   the fault count into the exit status; 2 is kept for usage, load, lookup and unload errors. */
int main(int argc, char** argv) {
  HostLibrary library;
  void* handle;
  int faults;
  if (argc < 2) {
    fprintf(stderr, "usage: %s LIBRARY [--negative-depth-message]\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW binds every function at load, so an unresolved one fails here and not midway through
     a dump. */
  handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  library.StartFirst = (TarveskStartFunction)dlsym(handle, "StartFirst");
  library.StartNext = (TarveskStartFunction)dlsym(handle, "StartNext");
  library.ExitTask = (TarveskExitFunction)dlsym(handle, "ExitTask");
  if (!library.StartFirst || !library.StartNext || !library.ExitTask) {
    fprintf(stderr, "%s lacks one of StartFirst, StartNext, ExitTask\n", argv[1]);
    return 2;
  }
  /* Any other second argument is ignored and gives the full dump. */
  if (argc > 2 && strcmp(argv[2], "--negative-depth-message") == 0)
    faults = RunNegativeDepthMessage(&library, stdout);
  else
    faults = RunRecordDump(&library, stdout);
  /* Flushed before unloading, so a crash in the library's unload code cannot lose buffered
     records. */
  fflush(stdout);
  if (dlclose(handle) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    return 2;
  }
  /* The count itself would not do as a status: only its low 8 bits survive, so 256 faults would
     read as 0. */
  return faults == 0 ? 0 : 1;
}
