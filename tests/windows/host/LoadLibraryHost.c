/*
 * Windows loader of the record dump host: Tarvesk.dll through LoadLibrary
 * and GetProcAddress, as a 32-bit Windows host program loads it.
 *
 *   tarvesk_record_dump.exe [DLL] [--negative-depth-message]
 *
 * DLL defaults to Tarvesk.dll, found beside the program. Every call into
 * StartFirst and StartNext goes through a thunk that calls with the stack
 * aligned to 8 bytes only (a host compiler owes the callee no more than 4)
 * and checks that the callee removed its 4-byte argument, as a stdcall
 * function must; the host exits with a failure when it did not.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "RecordDump.h"

static TarveskStartFunction g_startFirst;
static TarveskStartFunction g_startNext;
static int g_conventionFaults;

/* The SSE registers are the callee's to change; they need declaring only
   when this program itself is compiled to use them. */
#if defined(__SSE__)
#define SSE_REGISTERS , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#else
#define SSE_REGISTERS
#endif

/* Calls entry(record) and returns the change of the stack pointer over the
   call relative to the pushed argument: 0 when the callee popped it. */
static long CallStdcall(TarveskStartFunction entry, TaskRecord* record) {
  long change;
  __asm__ volatile(
      "movl %%esp, %%ebx\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "movl %%esp, %%esi\n\t"
      "pushl %[record]\n\t"
      "call *%[entry]\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%ebx, %%esp\n\t"
      : "=a"(change)
      : [record] "r"(record), [entry] "r"(entry)
      : "ebx", "esi", "ecx", "edx", "memory", "cc" SSE_REGISTERS);
  return change;
}

static void TARVESK_CALL CheckedStartFirst(TaskRecord* record) {
  if (CallStdcall(g_startFirst, record) != 0) ++g_conventionFaults;
}
static void TARVESK_CALL CheckedStartNext(TaskRecord* record) {
  if (CallStdcall(g_startNext, record) != 0) ++g_conventionFaults;
}

int main(int argc, char** argv) {
  const char* path = "Tarvesk.dll";
  int messageOnly = 0, i, faults;
  HMODULE module;
  HostLibrary library;
  static const char* const decorated[] = {"StartFirst@4", "_StartFirst@4", "StartNext@4",
                                          "_StartNext@4", "ExitTask@0",    "_ExitTask@0"};

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--negative-depth-message") == 0)
      messageOnly = 1;
    else
      path = argv[i];
  }
  /* Byte-exact output: no CR before each LF. */
  _setmode(_fileno(stdout), _O_BINARY);

  module = LoadLibraryA(path);
  if (module == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
    return 2;
  }
  g_startFirst = (TarveskStartFunction)(void (*)(void))GetProcAddress(module, "StartFirst");
  g_startNext = (TarveskStartFunction)(void (*)(void))GetProcAddress(module, "StartNext");
  library.ExitTask = (TarveskExitFunction)(void (*)(void))GetProcAddress(module, "ExitTask");
  if (!g_startFirst || !g_startNext || !library.ExitTask) {
    fprintf(stderr, "%s lacks one of StartFirst, StartNext, ExitTask\n", path);
    return 2;
  }
  for (i = 0; i < (int)(sizeof decorated / sizeof decorated[0]); ++i) {
    if (GetProcAddress(module, decorated[i]) != NULL) {
      fprintf(stderr, "%s also exports the decorated name %s\n", path, decorated[i]);
      return 2;
    }
  }
  library.StartFirst = CheckedStartFirst;
  library.StartNext = CheckedStartNext;

  faults = messageOnly ? RunNegativeDepthMessage(&library, stdout) : RunRecordDump(&library, stdout);
  fflush(stdout);
  if (g_conventionFaults != 0) {
    fprintf(stderr, "%d calls left their argument on the stack: the exports are not stdcall\n",
            g_conventionFaults);
    faults += g_conventionFaults;
  }
  if (!FreeLibrary(module)) {
    fprintf(stderr, "FreeLibrary failed: error %lu\n", (unsigned long)GetLastError());
    return 2;
  }
  return faults == 0 ? 0 : 1;
}
