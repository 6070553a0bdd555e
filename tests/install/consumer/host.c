/* A small host built against an installed Tarvesk: it loads the library at
   run time, runs method 1 on a reference curve to its stop and prints how
   the task ended. Written in C89, as the oldest hosts are.

     host [LIBRARY]    LIBRARY defaults to TARVESK_LIBRARY_PATH */
#include <dlfcn.h>
#include <stdio.h>

#include "tarvesk/TaskRecord.h"

#ifndef TARVESK_LIBRARY_PATH
#define TARVESK_LIBRARY_PATH "libTarvesk.so"
#endif

int main(int argc, char** argv) {
  static const double curve[TARVESK_CONTROL_POINTS] = {100, 150, 170, 120, 60, 90, 140};
  const char* path = argc > 1 ? argv[1] : TARVESK_LIBRARY_PATH;
  TarveskStartInputs inputs;
  TaskRecord record;
  TarveskStartFunction startFirst, startNext;
  void* library;
  int i, calls = 1;

  library = dlopen(path, RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 2;
  }
  *(void**)&startFirst = dlsym(library, "StartFirst");
  *(void**)&startNext = dlsym(library, "StartNext");
  if (startFirst == NULL || startNext == NULL) {
    fprintf(stderr, "%s is not a task library\n", path);
    return 2;
  }

  TarveskDefaultStartInputs(&inputs);
  inputs.MethodCode = 1;
  for (i = 0; i < TARVESK_CONTROL_POINTS; ++i) inputs.Y[i] = curve[i];
  TarveskFillStartRecord(&record, &inputs);
  startFirst(&record);
  while (!record.StopFlag && calls < 1000) {
    startNext(&record);
    ++calls;
  }
  printf("%s after %d calls, iteration count %d, error norm %.6f, functional %.6e, point 7 at X %.2f\n",
         record.StopFlag ? (record.Message == 0 ? "converged" : "stopped with a message") : "no stop", calls,
         (int)record.IterationCount, TarveskExtendedToDouble(record.ErrorNorm),
         TarveskExtendedToDouble(record.Functional), record.Points[7].X);
  dlclose(library);
  return record.StopFlag && record.Message == 0 ? 0 : 1;
}
