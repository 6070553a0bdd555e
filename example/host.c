/* A small host of the Tarvesk task library, in C89: it loads the library at
   run time, runs method 1 on a reference curve to its stop and prints how
   the task ended.

     host [LIBRARY]

   LIBRARY defaults to TARVESK_LIBRARY_PATH when that is defined at compile
   time, else to the library's file name (libTarvesk.so, Tarvesk.dll), which
   the system's loader looks for in its usual places. */
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tarvesk/TaskRecord.h"

#ifndef TARVESK_LIBRARY_PATH
#if defined(_WIN32)
#define TARVESK_LIBRARY_PATH "Tarvesk.dll"
#else
#define TARVESK_LIBRARY_PATH "libTarvesk.so"
#endif
#endif

/* The two entry points the host calls, from the library at path; 0 with a
   message on stderr when it cannot be loaded or lacks them. */
static int LoadEntryPoints(const char* path, TarveskStartFunction* startFirst, TarveskStartFunction* startNext) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
    return 0;
  }
  /* GetProcAddress gives a function pointer: a cast converts it. */
  *startFirst = (TarveskStartFunction)(void (*)(void))GetProcAddress(library, "StartFirst");
  *startNext = (TarveskStartFunction)(void (*)(void))GetProcAddress(library, "StartNext");
#else
  void* library = dlopen(path, RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  /* dlsym gives a void pointer: its bytes are the function pointer's. */
  *startFirst = TarveskStartFunctionFromSymbol(dlsym(library, "StartFirst"));
  *startNext = TarveskStartFunctionFromSymbol(dlsym(library, "StartNext"));
#endif
  if (*startFirst == NULL || *startNext == NULL) {
    fprintf(stderr, "%s is not a task library\n", path);
    return 0;
  }
  return 1; /* the library stays loaded until the program ends */
}

int main(int argc, char** argv) {
  static const double curve[TARVESK_CONTROL_POINTS] = {100, 150, 170, 120, 60, 90, 140};
  const char* path = argc > 1 ? argv[1] : TARVESK_LIBRARY_PATH;
  TarveskStartInputs inputs;
  TaskRecord record;
  TarveskStartFunction startFirst, startNext;
  int i, calls = 1;

  if (!LoadEntryPoints(path, &startFirst, &startNext)) return 2;

  TarveskDefaultStartInputs(&inputs);
  inputs.MethodCode = 1;
  for (i = 0; i < TARVESK_CONTROL_POINTS; ++i) inputs.Y[i] = curve[i];
  TarveskFillStartRecord(&record, &inputs);
  startFirst(&record);
  while (!record.StopFlag && calls < 1000) {
    startNext(&record);
    ++calls;
  }
  /* The functional in fixed notation: older Windows C runtimes print %e
     with three exponent digits. */
  printf("%s after %d calls, iteration count %d, error norm %.6f, functional %.9f, point 7 at X %.2f\n",
         record.StopFlag ? (record.Message == 0 ? "converged" : "stopped with a message") : "no stop", calls,
         (int)record.IterationCount, TarveskExtendedToDouble(record.ErrorNorm),
         TarveskExtendedToDouble(record.Functional), record.Points[7].X);
  if (record.Message != 0) printf("message: %s\n", TarveskMessageText(&record));
  return record.StopFlag && record.Message == 0 ? 0 : 1;
}
