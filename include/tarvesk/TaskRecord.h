/*
 * Tarvesk task library: the record a host passes and the three entry points.
 *
 * A host fills a TaskRecord, calls StartFirst (or StartNext) with its address
 * while IterationCount is 0 to start a task, then calls again and again until
 * StopFlag is 1. Each call writes the current state back into the record:
 * the iteration count, the misfit functional, the distance to the reference
 * roughness, the roughness as seven control points, the stop flag and a
 * message.
 *
 * The layout is a binary wire format shared with hosts built separately:
 * every offset is fixed and checked below. All numbers are little-endian.
 * Extended fields hold the 10-byte x87 extended-precision format and are
 * declared as byte arrays, since no C type has that size on every platform.
 */
#ifndef TARVESK_TASK_RECORD_H
#define TARVESK_TASK_RECORD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TARVESK_CALL __stdcall
#else
#define TARVESK_CALL
#endif

#if defined(TARVESK_BUILDING_LIBRARY)
#if defined(_WIN32)
#define TARVESK_EXPORT __declspec(dllexport)
#else
#define TARVESK_EXPORT __attribute__((visibility("default")))
#endif
#else
#define TARVESK_EXPORT
#endif

/* Size of an extended (x87 80-bit) field in the record. */
#define TARVESK_EXTENDED_SIZE 10
/* Entries of the Points array; only entries 1..7 are used. */
#define TARVESK_POINT_ENTRIES 101

#pragma pack(push, 1)

/* One control point of the roughness curve. */
typedef struct ControlPoint {
  double X; /* position along the reach; written back as 0, 17, ..., 85, 100.92 */
  double Y; /* scaled roughness: roughness = 0.00011236 * Y + 0.015 */
} ControlPoint;

typedef struct TaskRecord {
  uint8_t Reserved0[4];          /* 0: not read or written */
  int32_t MethodCode;            /* 4, in: minimization method 0..6 */
  uint8_t Reserved8[4];          /* 8: not read or written */
  uint8_t HostInput;             /* 12, in: ignored by the library */
  uint8_t IterateComplete;       /* 13, out: 0 while method 6 was computing its direction */
  uint8_t Reserved14[2];         /* 14: not read or written */
  int32_t IterationCount;        /* 16, in: 0 starts a task; out: iteration count */
  uint8_t StopFlag;              /* 20, out: 1 once the task has ended */
  uint8_t Reserved21[3];         /* 21: not read or written */
  int32_t InnerStepLimit;        /* 24, in: method 6, bound on its inner steps */
  uint8_t Reserved28[4];         /* 28: not read or written */
  uint8_t CurvatureConstant[TARVESK_EXTENDED_SIZE]; /* 32, in: c2 of the Wolfe curvature test */
  uint8_t Reserved42[6];         /* 42: not read or written */
  uint8_t ForcingLimit[TARVESK_EXTENDED_SIZE];      /* 48, in: method 3, limit of its forcing term */
  uint8_t Reserved58[2];         /* 58: not read or written */
  int32_t HistoryDepth;          /* 60, in: method 2, number of stored correction pairs */
  uint8_t Functional[TARVESK_EXTENDED_SIZE];        /* 64, out: misfit functional */
  uint8_t Reserved74[6];         /* 74: not read or written */
  uint8_t ErrorNorm[TARVESK_EXTENDED_SIZE];         /* 80, out: distance to the reference roughness */
  uint8_t Reserved90[18];        /* 90: not read or written */
  int32_t PointCount;            /* 108, out: always 7 */
  uint8_t Reserved112[16];       /* 112: not read or written */
  ControlPoint Points[TARVESK_POINT_ENTRIES]; /* 128: entries 1..7 in (Y) and out (X, Y) */
  uint32_t Message;              /* 1744, out: address of the message's first character, or 0 */
} TaskRecord;

#pragma pack(pop)

/*
 * The message field points at the first character of a reference-counted
 * 8-bit string: a 32-bit reference count stands 8 bytes before the first
 * character, the 32-bit length 4 bytes before it, and a zero byte follows
 * the text. The library owns that memory; a host only reads it, and only
 * while the library stays loaded. A record shows a message only with its
 * stop flag set: a message at the stop means the task failed, none means it
 * converged. Every task starts with no message.
 *
 * Each write-back counts one reference for the record and gives back the
 * one the field held, when that is a reference the library counted; any
 * other value in the field is overwritten, never read. A text is stored
 * once and shared by every record that shows it, in a fixed 16 KiB of
 * memory, so records that a host drops without passing them back cost
 * nothing more. A byte copy of a record is not counted: once the record it
 * was copied from has been passed back, the text the copy points at stays
 * readable but may be replaced by another of the library's messages. The
 * constant "Error! Out of memory.", with a negative reference count, is
 * shown when a message cannot be stored. On 64-bit Linux the strings lie
 * below 4 GiB so that the 4-byte field holds a usable address.
 */

#define TARVESK_CHECK_OFFSET(field, offset) \
  TARVESK_STATIC_ASSERT(offsetof(TaskRecord, field) == (offset), #field)

#ifdef __cplusplus
#define TARVESK_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define TARVESK_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

TARVESK_STATIC_ASSERT(sizeof(ControlPoint) == 16, "ControlPoint size");
TARVESK_STATIC_ASSERT(offsetof(ControlPoint, Y) == 8, "ControlPoint.Y");
TARVESK_CHECK_OFFSET(MethodCode, 4);
TARVESK_CHECK_OFFSET(HostInput, 12);
TARVESK_CHECK_OFFSET(IterateComplete, 13);
TARVESK_CHECK_OFFSET(IterationCount, 16);
TARVESK_CHECK_OFFSET(StopFlag, 20);
TARVESK_CHECK_OFFSET(InnerStepLimit, 24);
TARVESK_CHECK_OFFSET(CurvatureConstant, 32);
TARVESK_CHECK_OFFSET(ForcingLimit, 48);
TARVESK_CHECK_OFFSET(HistoryDepth, 60);
TARVESK_CHECK_OFFSET(Functional, 64);
TARVESK_CHECK_OFFSET(ErrorNorm, 80);
TARVESK_CHECK_OFFSET(PointCount, 108);
TARVESK_CHECK_OFFSET(Points, 128);
TARVESK_CHECK_OFFSET(Message, 1744);
TARVESK_STATIC_ASSERT(sizeof(TaskRecord) == 1748, "TaskRecord size");

#undef TARVESK_CHECK_OFFSET

/* Starts a task when record->IterationCount is 0, else runs one more iteration. */
TARVESK_EXPORT void TARVESK_CALL StartFirst(TaskRecord* record);
/* Does exactly what StartFirst does. */
TARVESK_EXPORT void TARVESK_CALL StartNext(TaskRecord* record);
/* Sends the next continuing call through the evaluation of the initial guess
   again, with the roughness reached so far as the new reference. */
TARVESK_EXPORT void TARVESK_CALL ExitTask(void);

/* Function pointer types for hosts that load the library at run time. */
typedef void(TARVESK_CALL* TarveskStartFunction)(TaskRecord* record);
typedef void(TARVESK_CALL* TarveskExitFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_TASK_RECORD_H */
