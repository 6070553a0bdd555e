/*
 * The hostile host: turns arbitrary bytes into task records and calls, runs
 * them through the three exports and checks after every call what any host
 * relies on. The same logic runs inside the libFuzzer target (the library
 * linked in, under AddressSanitizer and UndefinedBehaviorSanitizer) and in
 * the plain replay program that loads libTarvesk.so or Tarvesk.dll.
 *
 * An input is a sequence of up to kHostileMaxSegments segments of
 * kHostileSegmentBytes bytes each (a short last segment is padded with
 * zeros). Each segment is one burst of calls on one record:
 *
 *   offset  size  meaning
 *    0      4     MethodCode (any int32)
 *    4      4     IterationCount written into the record before the first
 *                 call (0 starts a task; anything else continues one)
 *    8      4     InnerStepLimit
 *   12      4     HistoryDepth
 *   16     10     CurvatureConstant (any 10 bytes: NaN, infinities,
 *                 denormals, unnormals, huge values)
 *   26     10     ForcingLimit
 *   36     56     Y of points 1..7 (any doubles)
 *   92      4     the message field's value before the first call (junk)
 *   96      2     the host's x87 control word during the calls
 *   98      2     the host's MXCSR during the calls (low 16 bits)
 *  100      1     calls: 1 + value % kHostileMaxCallsPerSegment
 *  101      1     plan bits:
 *                   0  alternate StartFirst and StartNext (else StartNext)
 *                   1..3  call ExitTask after that call (0: never)
 *                   4  afterwards, run a standard task and compare its
 *                      records with those of a freshly loaded library
 *                   5  keep the previous segment's record: write only
 *                      IterationCount and the message field into it
 *                   6  fill the bytes the library must not touch with
 *                      junk derived from the fill byte (else zeros)
 *                   7  vary the control word and MXCSR from call to call
 *  102      1     fill byte
 *  103      1     standard task: method code = value % kHostileStandardMethods
 *
 * After every call: the guard bytes on both sides of the record and every
 * record byte outside the output fields are as before the call; the x87
 * control word and MXCSR are those the host set; PointCount is 7 and the X
 * values are the fixed ones; the flags are 0 or 1; the message field is 0
 * or a well-formed string of the library's; a message is only ever shown
 * with the stop flag set; and a running task reports a finite functional,
 * error norm and curve.
 */
#ifndef TARVESK_HOSTILE_HOST_H
#define TARVESK_HOSTILE_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "tarvesk/TaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kHostileSegmentBytes = 104,
  kHostileMaxSegments = 4,
  kHostileMaxInputBytes = kHostileSegmentBytes * kHostileMaxSegments,
  kHostileMaxCallsPerSegment = 8,
  kHostileStandardMethods = 8, /* codes 0..7 */
  kHostileStandardCalls = 6,
  kHostileMaxMessage = 512
};

typedef struct HostileLibrary {
  TarveskStartFunction StartFirst;
  TarveskStartFunction StartNext;
  TarveskExitFunction ExitTask;
} HostileLibrary;

/* The records of one standard task, call by call, with the message field
   zeroed and the message text beside each. */
typedef struct StandardRecords {
  TaskRecord record[kHostileStandardCalls];
  char message[kHostileStandardCalls][kHostileMaxMessage];
} StandardRecords;

typedef struct HostileResult {
  int calls;
  int faults;
  uint64_t digest; /* FNV-1a over every record (message field zeroed) and message text */
} HostileResult;

/* Called for every fault found; by default it prints the fault to stderr.
   The fuzz target aborts in it, so that libFuzzer keeps the input. */
extern void (*HostileOnFault)(const char* what);

/* Runs the standard task with method code `method` (0..7) on a fresh record
   and stores its records. */
void HostileRunStandardTask(const HostileLibrary* library, int method, StandardRecords* out);

/* Runs one input. fresh holds the standard tasks' records from a freshly
   loaded library, one per method code 0..7. */
HostileResult HostileRunInput(const HostileLibrary* library, const StandardRecords* fresh,
                              const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_HOSTILE_HOST_H */
