/*
 * The hostile host as a plain program: runs corpus inputs, one after another
 * in one loaded library, against libTarvesk.so (dlopen) or Tarvesk.dll
 * (LoadLibrary), and prints one line per input:
 *
 *   <file name> calls=<n> faults=<n> digest=<FNV-1a of every record>
 *
 * The standard tasks' records of a fresh library come from loading the
 * library anew for each of them. Exit status 0 when no input showed a fault.
 *
 *   hostile_replay [--timing] LIBRARY FILE...
 *   hostile_replay --distinct-failures N LIBRARY
 *
 * With --timing (not on Windows) it also measures every call and prints, for
 * each method code, the slowest call with the input and the task it ran.
 * With --distinct-failures it runs N failing tasks with texts of their own in
 * the one loaded library, each on a fresh record, and prints
 *
 *   distinct failures tasks=<N> calls=<n> faults=<n> digest=<FNV-1a>
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "HostileHost.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
typedef HMODULE Handle;
static Handle Open(const char* path) { return LoadLibraryA(path); }
static void* Symbol(Handle h, const char* name) { return (void*)(void (*)(void))GetProcAddress(h, name); }
static int Close(Handle h) { return FreeLibrary(h) ? 0 : 1; }
#else
#include <dlfcn.h>
typedef void* Handle;
static Handle Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(Handle h, const char* name) { return dlsym(h, name); }
static int Close(Handle h) { return dlclose(h); }
#endif

static Handle Load(const char* path, HostileLibrary* library) {
  Handle h = Open(path);
  if (h == NULL) {
    fprintf(stderr, "cannot load %s\n", path);
    exit(2);
  }
  library->StartFirst = (TarveskStartFunction)Symbol(h, "StartFirst");
  library->StartNext = (TarveskStartFunction)Symbol(h, "StartNext");
  library->ExitTask = (TarveskExitFunction)Symbol(h, "ExitTask");
  if (!library->StartFirst || !library->StartNext || !library->ExitTask) {
    fprintf(stderr, "%s lacks one of StartFirst, StartNext, ExitTask\n", path);
    exit(2);
  }
  return h;
}

static const char* BaseName(const char* path) {
  const char* base = path;
  const char* p;
  for (p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

#if !defined(_WIN32)
#include <time.h>

/* The slowest call of each method code (slot 7: codes outside 0..6; slot 8:
   method 6 with an inner step limit outside 2..1001, which the library
   bounds itself), with the inputs of the task it belongs to. */
typedef struct Slowest {
  long long nanoseconds;
  char where[160];
  TaskRecord task;
} Slowest;
static Slowest g_slowest[9];
static TaskRecord g_taskInputs;
static TarveskStartFunction g_startFirst, g_startNext;
static const char* g_file = "";
static int g_call;

/* Integer arithmetic only: the host's floating-point state must reach the
   checks after the call exactly as the library left it. */
static void TimedCall(TarveskStartFunction entry, TaskRecord* record) {
  struct timespec t0, t1;
  long long nanoseconds;
  int slot;
  if (record->IterationCount == 0) memcpy(&g_taskInputs, record, sizeof g_taskInputs);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  entry(record);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  nanoseconds = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (long long)(t1.tv_nsec - t0.tv_nsec);
  ++g_call;
  slot = g_taskInputs.MethodCode >= 0 && g_taskInputs.MethodCode <= 6 ? g_taskInputs.MethodCode : 7;
  if (slot == 6 && (g_taskInputs.InnerStepLimit < 2 || g_taskInputs.InnerStepLimit > 1001)) slot = 8;
  if (nanoseconds > g_slowest[slot].nanoseconds) {
    g_slowest[slot].nanoseconds = nanoseconds;
    snprintf(g_slowest[slot].where, sizeof g_slowest[slot].where, "%s, call %d", g_file, g_call);
    g_slowest[slot].task = g_taskInputs;
  }
}
static void TimedStartFirst(TaskRecord* record) { TimedCall(g_startFirst, record); }
static void TimedStartNext(TaskRecord* record) { TimedCall(g_startNext, record); }

static void PrintSlowest(void) {
  int m, i;
  for (m = 0; m < 9; ++m) {
    const Slowest* s = &g_slowest[m];
    if (s->nanoseconds == 0) continue;
    char label[16];
    if (m == 7)
      snprintf(label, sizeof label, "outside 0..6");
    else if (m == 8)
      snprintf(label, sizeof label, "6 (no limit)");
    else
      snprintf(label, sizeof label, "%d", m);
    printf("slowest call, method %s: %.1f ms (%s): method %d, inner step limit %d, history %d, curve", label,
           1e-6 * (double)s->nanoseconds, s->where, (int)s->task.MethodCode, (int)s->task.InnerStepLimit,
           (int)s->task.HistoryDepth);
    for (i = 1; i <= 7; ++i) printf("%s%.17g", i == 1 ? " " : ",", s->task.Points[i].Y);
    printf("\n");
  }
}
#endif

static StandardRecords g_fresh[kHostileStandardMethods];
static uint8_t g_input[kHostileMaxInputBytes];

int main(int argc, char** argv) {
  HostileLibrary library;
  Handle h;
  int i, m, failed = 0, timing = 0;
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#else
  HostileReferenceFailure = HostileReferenceFailureOfUnit;
#endif
  if (argc == 4 && strcmp(argv[1], "--distinct-failures") == 0) {
    const int tasks = atoi(argv[2]);
    HostileResult r;
    h = Load(argv[3], &library);
    r = HostileRunDistinctFailures(&library, tasks);
    printf("distinct failures tasks=%d calls=%d faults=%d digest=%016llx\n", tasks, r.calls, r.faults,
           (unsigned long long)r.digest);
    if (Close(h) != 0) return 2;
    return r.faults != 0;
  }
  if (argc > 1 && strcmp(argv[1], "--timing") == 0) {
    timing = 1;
    ++argv;
    --argc;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: hostile_replay [--timing] LIBRARY FILE... | --distinct-failures N LIBRARY\n");
    return 2;
  }
  for (m = 0; m < kHostileStandardMethods; ++m) {
    h = Load(argv[1], &library);
    HostileRunStandardTask(&library, m, &g_fresh[m]);
    if (Close(h) != 0) return 2;
  }
  h = Load(argv[1], &library);
#if !defined(_WIN32)
  if (timing) {
    g_startFirst = library.StartFirst;
    g_startNext = library.StartNext;
    library.StartFirst = TimedStartFirst;
    library.StartNext = TimedStartNext;
  }
#else
  if (timing) fprintf(stderr, "--timing is not available on Windows\n");
#endif
  for (i = 2; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    size_t size;
    HostileResult r;
    if (f == NULL) {
      fprintf(stderr, "cannot open %s\n", argv[i]);
      return 2;
    }
    size = fread(g_input, 1, sizeof g_input, f);
    fclose(f);
#if !defined(_WIN32)
    g_file = BaseName(argv[i]);
    g_call = 0;
#endif
    r = HostileRunInput(&library, g_fresh, g_input, size);
    printf("%s calls=%d faults=%d digest=%016llx\n", BaseName(argv[i]), r.calls, r.faults,
           (unsigned long long)r.digest);
    fflush(stdout);
    if (r.faults != 0) failed = 1;
  }
#if !defined(_WIN32)
  if (timing) PrintSlowest();
#endif
  if (Close(h) != 0) return 2;
  return failed;
}
