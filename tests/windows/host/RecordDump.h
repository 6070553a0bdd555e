/*
 * The record dump host: drives tasks through the three exports the way a
 * host program does and prints every record byte the library writes, one
 * line per call. The same logic runs against Tarvesk.dll under Windows and
 * against libTarvesk.so on Linux; the two outputs must be identical.
 *
 * Only the loader differs between the platforms: it fills a HostLibrary
 * with the three entry points and calls RunRecordDump.
 */
#ifndef TARVESK_RECORD_DUMP_H
#define TARVESK_RECORD_DUMP_H

#include <stdio.h>

#include "tarvesk/TaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostLibrary {
  TarveskStartFunction StartFirst;
  TarveskStartFunction StartNext;
  TarveskExitFunction ExitTask;
} HostLibrary;

/* Runs every task of the dump and prints it to out. Returns the number of
   faults the host itself detected (bytes written outside the library's
   fields, a broken message string, a floating-point environment not
   restored, records that depend on the host's x87 control word); 0 when
   there were none. */
int RunRecordDump(const HostLibrary* library, FILE* out);

/* Runs only the task whose flow fails and prints its message line, for
   checking the decimal separator of a host's regional settings. */
int RunNegativeDepthMessage(const HostLibrary* library, FILE* out);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_RECORD_DUMP_H */
