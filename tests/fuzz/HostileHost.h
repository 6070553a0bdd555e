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
 *  103      1     bits 0..2: standard task: method code = value % kHostileStandardMethods
 *                 bit 7: a task-after-task segment (below) in place of all this
 *
 * A task-after-task segment runs 1 + byte 12 % kHostileMaxManyTasks tasks in
 * the one loaded library, one after another, each on a fresh record as
 * TarveskFillStartRecord makes it (message field 0) that the host drops
 * afterwards, each failing for a cause of its own drawn from the segment's
 * bytes: a method code outside 0..6 (base at 0, stride at 4, so that the
 * texts differ), a history depth above 65536 (from 8), a control point that
 * is not a finite number, a curvature constant that is not one (from 16)
 * for a method that reads it, or such a forcing limit (from 26) for method
 * 3, now and then with more than one of these at once; or, as cause 5, a
 * curve within the roughness range whose reference flow may fail (the
 * segment's seven Y values for the first task when they are such a curve,
 * drawn ones after it). Byte 13: bits 0..5 the causes drawn from, in that
 * order (none set: the first five), bit 6 the segment runs with the
 * addresses below 4 GiB used up (64-bit Linux; the library took its
 * message memory when it was loaded), bit 7 one cause a task. Bytes 96 and
 * 98 give the host environment. Every task must stop within two calls with
 * exactly the message of its first cause, in the order curve, curvature
 * constant, forcing limit, history depth, method code: whatever the texts
 * of the tasks before, each names its own cause. A task whose reference
 * flow fails must stop in its first call with the message of that failure,
 * as a solve of the reference alone gives it (HostileReferenceFailure, where
 * the host has one), never with that of a later solve.
 *
 * After every call: the guard bytes on both sides of the record and every
 * record byte outside the output fields are as before the call; the x87
 * control word and MXCSR are those the host set; PointCount is 7 and the X
 * values are the fixed ones; the flags are 0 or 1; the message field is 0
 * or a well-formed string of the library's; a message is only ever shown
 * with the stop flag set; a message that names a place names a node's
 * position ("x=0 km.", never "x= km."); and a running task reports a
 * finite functional, error norm and curve.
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
  kHostileMaxMessage = 512,
  kHostileMaxManyTasks = 96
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

/* The message with which a solve of the reference of curve alone fails,
   written into text; 0 when that solve does not fail. NULL (the default)
   where the host cannot solve the flow itself: the check is then left out. */
extern int (*HostileReferenceFailure)(const double curve[7], char* text, size_t size);
/* That solve by the unit itself (ReferenceOracle.cpp), for the hosts that
   link it: the fuzz target and the Linux replay. */
int HostileReferenceFailureOfUnit(const double curve[7], char* text, size_t size);

/* Runs the standard task with method code `method` (0..7) on a fresh record
   and stores its records. */
void HostileRunStandardTask(const HostileLibrary* library, int method, StandardRecords* out);

/* Runs one input. fresh holds the standard tasks' records from a freshly
   loaded library, one per method code 0..7. */
HostileResult HostileRunInput(const HostileLibrary* library, const StandardRecords* fresh,
                              const uint8_t* data, size_t size);

/* Runs `tasks` failing tasks in the loaded library, each on a fresh record:
   each with a method code of its own (7, -2, 9, -4, ...: every text a new
   one), and every tenth with an input that is not finite or a history too
   deep in its place. Each must show its own task's message. */
HostileResult HostileRunDistinctFailures(const HostileLibrary* library, int tasks);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_HOSTILE_HOST_H */
