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
 *   hostile_replay LIBRARY FILE...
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

static StandardRecords g_fresh[kHostileStandardMethods];
static uint8_t g_input[kHostileMaxInputBytes];

int main(int argc, char** argv) {
  HostileLibrary library;
  Handle h;
  int i, m, failed = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: hostile_replay LIBRARY FILE...\n");
    return 2;
  }
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  for (m = 0; m < kHostileStandardMethods; ++m) {
    h = Load(argv[1], &library);
    HostileRunStandardTask(&library, m, &g_fresh[m]);
    if (Close(h) != 0) return 2;
  }
  h = Load(argv[1], &library);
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
    r = HostileRunInput(&library, g_fresh, g_input, size);
    printf("%s calls=%d faults=%d digest=%016llx\n", BaseName(argv[i]), r.calls, r.faults,
           (unsigned long long)r.digest);
    fflush(stdout);
    if (r.faults != 0) failed = 1;
  }
  if (Close(h) != 0) return 2;
  return failed;
}
