/** \file
 * Tarvesk task library: the record a host passes and the three entry points.
 *
 * A host fills a TaskRecord, calls StartFirst (or StartNext) with its address
 * while IterationCount is 0 to start a task, then calls again and again until
 * StopFlag is 1. Each call writes the current state back into the record:
 * the iteration count, the misfit functional, the distance to the reference
 * roughness, the roughness as seven control points, the stop flag and a
 * message.
 *
 * \code
 *   TaskRecord record;
 *   TarveskStartInputs inputs;
 *   TarveskDefaultStartInputs(&inputs);
 *   inputs.MethodCode = 1;
 *   ... inputs.Y[0..6] = the reference curve in host units ...
 *   TarveskFillStartRecord(&record, &inputs);
 *   StartFirst(&record);
 *   for (calls = 1; !record.StopFlag && calls < limit; ++calls)
 *     StartNext(&record);                the host's own call limit
 *   converged = (record.Message == 0);   a message at the stop means failure:
 *   puts(TarveskMessageText(&record));   says why
 * \endcode
 *
 * The guide for host developers is the main page of the API reference
 * (share/doc/Tarvesk/api/index.html in an install, doc/api in the Windows
 * package): loading and linking, versions, the record's size, the message
 * and its locale, floating point, threads, call limits and ExitTask.
 *
 * The layout is a binary wire format shared with hosts built separately:
 * every offset is fixed and checked below. All numbers are little-endian.
 * Extended fields hold the 10-byte x87 extended-precision format and are
 * declared as byte arrays, since no C type has that size on every platform;
 * TarveskDoubleToExtended and TarveskExtendedToDouble convert them without
 * long double. The header is C89 and C++ and builds with MSVC.
 */
#ifndef TARVESK_TASK_RECORD_H
#define TARVESK_TASK_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** \name Version
 * The version of this header and of the library built with it: the
 * project's one version, which the build, the program (`tarvesk --version`)
 * and the Python package (tarvesk.__version__) all take from here. The
 * major version changes when the record or an entry point changes
 * incompatibly; it is the number in the Linux library's SONAME
 * (libTarvesk.so.1). A host checks the header at compile time with these
 * macros and the loaded library at run time with TarveskVersion (Linux) or
 * the DLL's version resource (Windows).
 * @{ */
/** Major version: 1. */
#define TARVESK_VERSION_MAJOR 1
/** Minor version. */
#define TARVESK_VERSION_MINOR 2
/** Patch version. */
#define TARVESK_VERSION_PATCH 0
/** \cond internal: the decimal text of a macro's value. */
#define TARVESK_TEXT_OF_(x) #x
#define TARVESK_TEXT_OF(x) TARVESK_TEXT_OF_(x)
/** \endcond */
/** The version as one number for comparisons in the preprocessor:
    major * 10000 + minor * 100 + patch, e.g. 10200 for 1.2.0. */
#define TARVESK_VERSION_NUMBER (TARVESK_VERSION_MAJOR * 10000 + TARVESK_VERSION_MINOR * 100 + TARVESK_VERSION_PATCH)
/** The version as text, "major.minor.patch", e.g. "1.2.0": what
    TarveskVersion returns for the library built with this header. */
#define TARVESK_VERSION_STRING                                                    \
  TARVESK_TEXT_OF(TARVESK_VERSION_MAJOR) "." TARVESK_TEXT_OF(TARVESK_VERSION_MINOR) "." \
  TARVESK_TEXT_OF(TARVESK_VERSION_PATCH)
/** @} */

/** Calling convention of the entry points: stdcall on Windows, the
    platform's own elsewhere. */
#if defined(_WIN32)
#define TARVESK_CALL __stdcall
#else
#define TARVESK_CALL
#endif

/** \cond internal: the library's own build exports the entry points. */
#if defined(TARVESK_BUILDING_LIBRARY)
#if defined(_WIN32)
#define TARVESK_EXPORT __declspec(dllexport)
#else
#define TARVESK_EXPORT __attribute__((visibility("default")))
#endif
#else
#define TARVESK_EXPORT
#endif
/** \endcond */

/** Size of an extended (x87 80-bit) field in the record. */
#define TARVESK_EXTENDED_SIZE 10
/** Entries of the Points array; only entries 1..7 are used. */
#define TARVESK_POINT_ENTRIES 101
/** Control points of the roughness curve, Points[1] to Points[7]. */
#define TARVESK_CONTROL_POINTS 7
/** Size of the record in bytes: every host's record must have it. */
#define TARVESK_RECORD_SIZE 1748

#pragma pack(push, 1)

/** One control point of the roughness curve. */
typedef struct ControlPoint {
  double X; /* position along the reach in host units; not read, written back
               as 0, 17, 34, 51, 68, 85, 100.92 */
  double Y; /* scaled roughness: roughness n = 0.00011236 * Y + 0.015 */
} ControlPoint;

/**
 * The record a host passes to StartFirst and StartNext.
 *
 * Inputs are read only by the call that starts a task (IterationCount 0);
 * later calls ignore them. Outputs are written before every iteration.
 * Fields marked "not read or written" keep whatever the host put there.
 */
typedef struct TaskRecord {
  uint8_t Reserved0[4];          /* 0: not read or written */
  /* 4, in: minimization method: 0 steepest descent, 1 conjugate gradients
     (Polak-Ribiere, restarted every 20 iterations), 2 limited-memory
     quasi-Newton, 3 truncated Newton, 4 steepest descent with a diagonal
     scaling, 5 conjugate gradients with that scaling, 6 parallel-gradient
     search. TarveskDefaultStartInputs gives 1. Any other code takes no
     step and stops the task in its first iteration. */
  int32_t MethodCode;
  uint8_t Reserved8[4];          /* 8: not read or written */
  uint8_t HostInput;             /* 12, in: ignored by the library */
  /* 13, out: 1 when the reported curve is a finished iterate; 0 when method
     6 stopped the task while computing its direction. */
  uint8_t IterateComplete;
  uint8_t Reserved14[2];         /* 14: not read or written */
  /* 16, in: 0 starts a new task (any other value continues the current
     one); out: the task's iteration count. After the k-th call of a task
     it is k, and the record holds the results of k - 1 iterations. */
  int32_t IterationCount;
  /* 20, out: 1 once the task has ended. With Message 0 the task converged:
     neither the distance to the reference roughness nor the functional
     changed by a relative 1e-6 any more. With a message it failed (the
     text says why). Once set, every further call only writes the same
     record back (after ExitTask, see there). */
  uint8_t StopFlag;
  uint8_t Reserved21[3];         /* 21: not read or written */
  /* 24, in: method 6 only: inner steps per direction search, useful range
     2..1001, default 10; a limit L runs at most L - 1 inner steps. Below 2
     or above 1001 the library bounds the search at 40 inner steps. That is
     the search of a limit of 41, not of 40: the records of such a task are
     those of limit 41. */
  int32_t InnerStepLimit;
  uint8_t Reserved28[4];         /* 28: not read or written */
  /* 32, in: extended, methods 0..5 (method 6 sets its own 0.1): c2 of the
     strong Wolfe curvature test of the line searches, useful range
     0 < c2 < 1, default 0.9. */
  uint8_t CurvatureConstant[TARVESK_EXTENDED_SIZE];
  uint8_t Reserved42[6];         /* 42: not read or written */
  /* 48, in: extended, method 3 only: limit of the forcing term of the
     truncated Newton inner loop, useful range 0 < f < 1, default 0.5. */
  uint8_t ForcingLimit[TARVESK_EXTENDED_SIZE];
  uint8_t Reserved58[2];         /* 58: not read or written */
  /* 60, in: method 2 only: correction pairs kept, useful range 1..65536,
     default 5. Values below 1 act as 1; above 65536 the task stops with a
     message. It sizes the history arrays whatever the method. */
  int32_t HistoryDepth;
  /* 64, out: extended: misfit functional J at the current roughness, in m^2 s
     (squared depth misfit at both ends of the reach, integrated over time). */
  uint8_t Functional[TARVESK_EXTENDED_SIZE];
  uint8_t Reserved74[6];         /* 74: not read or written */
  /* 80, out: extended: distance between the current and the reference
     roughness: the trapezoid L2 norm over nodes 1..11, in s m^(1/6). */
  uint8_t ErrorNorm[TARVESK_EXTENDED_SIZE];
  uint8_t Reserved90[18];        /* 90: not read or written */
  int32_t PointCount;            /* 108, out: always 7 */
  uint8_t Reserved112[16];       /* 112: not read or written */
  /* 128: the roughness curve. In: Y of entries 1..7 (the reference curve,
     control point i at (i - 1) * 3.33333334 km); X is not read. Out: X and Y
     of entries 1..7, the current roughness, the end points extrapolated
     from their two neighbouring nodes. Entries 0 and 8..100 are never read
     or written. Y outside about [-133.499, 756.496] stands for a roughness
     outside [0, 0.1], which the library accepts but cannot reach. */
  ControlPoint Points[TARVESK_POINT_ENTRIES];
  uint32_t Message;              /* 1744, out: address of the message's first character, or 0 */
} TaskRecord;

#pragma pack(pop)

/**
 * A compile-time assertion, a declaration: the build fails unless cond, a
 * constant expression, holds. It is static_assert in C++11, _Static_assert
 * in C11, and before them an array whose size is negative when cond fails
 * (what is then not shown). It stands at file scope, as often as needed.
 */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define TARVESK_STATIC_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TARVESK_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#elif defined(__cplusplus)
/* C++98: a typedef may be declared again with the same type. */
#define TARVESK_STATIC_ASSERT(cond, what) typedef char tarvesk_static_assertion[(cond) ? 1 : -1]
#else
/* C89 and C99: so may an extern array. */
#define TARVESK_STATIC_ASSERT(cond, what) extern char tarvesk_static_assertion[(cond) ? 1 : -1]
#endif

/** \cond internal: the layout checks. */
#define TARVESK_CHECK_OFFSET(field, offset) \
  TARVESK_STATIC_ASSERT(offsetof(TaskRecord, field) == (offset), #field)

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
TARVESK_STATIC_ASSERT(sizeof(TaskRecord) == TARVESK_RECORD_SIZE, "TaskRecord size");

#undef TARVESK_CHECK_OFFSET
/** \endcond */

/**
 * StartFirst: when record->IterationCount is 0, starts a new task from the
 * record's inputs (and clears the stop flag, but not the message); then
 * writes the state back and, unless the stop flag is set, runs one
 * iteration. The call that starts a task returns the initial guess
 * (roughness 0.035 everywhere) with IterationCount 1.
 */
TARVESK_EXPORT void TARVESK_CALL StartFirst(TaskRecord* record);
/** Does exactly what StartFirst does; the library does not tell them apart. */
TARVESK_EXPORT void TARVESK_CALL StartNext(TaskRecord* record);
/**
 * ExitTask: sets the task's iteration count to 0 and changes nothing else.
 * The next call whose record holds IterationCount 0 starts a new task, as
 * always. The next call whose record holds another count takes the
 * roughness reached so far as the new reference, makes observations from
 * it and starts again from the guess 0.035.
 *
 * On a stopped task that call returns IterationCount 1, the initial guess
 * and the stop flag, and the task stays stopped; the message is the stopped
 * task's, none for a task that had converged, so the record then reads
 * like a task that converged at the guess, which it did not. Start a new
 * task with IterationCount 0 instead. A host that simply ends its task
 * needs no ExitTask: unloading the library releases everything.
 */
TARVESK_EXPORT void TARVESK_CALL ExitTask(void);

/**
 * The version of the loaded library, "major.minor.patch" (e.g. "1.2.0"):
 * compare it with TARVESK_VERSION_STRING, or its major part with
 * TARVESK_VERSION_MAJOR, to see that the library a host loaded is the one
 * its header describes. A static string of the library's, valid while the
 * library is loaded; the call touches no task. Linux only: the Windows DLL
 * keeps exactly its three exports, and a Windows host reads the DLL's
 * version resource (GetFileVersionInfoW) instead. A host that loads the
 * library at run time looks it up by name (dlsym(library, "TarveskVersion"));
 * libraries before 1.2 lack it.
 */
#if !defined(_WIN32)
TARVESK_EXPORT const char* TarveskVersion(void);
#endif
/** The type of TarveskVersion. */
typedef const char* (*TarveskVersionFunction)(void);

/** The type of StartFirst and StartNext, for hosts that load the library at
    run time. */
typedef void(TARVESK_CALL* TarveskStartFunction)(TaskRecord* record);
/** The type of ExitTask. */
typedef void(TARVESK_CALL* TarveskExitFunction)(void);

/* ---- Helpers for hosts: header-only, no library call ------------------ */

/** \cond internal: inline in every dialect that has it. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TARVESK_INLINE static inline
#elif defined(_MSC_VER)
#define TARVESK_INLINE static __inline
#elif defined(__GNUC__)
#define TARVESK_INLINE static __inline__
#else
#define TARVESK_INLINE static
#endif
/** \endcond */

/**
 * The text of the record's message, as a C string: "" when the field is 0.
 *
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
 * memory (63 texts), so records that a host drops without passing them
 * back cost nothing more. When every place is taken, a new text replaces
 * the least recently used text that no counted reference holds, and only
 * when every text is held, the one used least recently of all; never the
 * current task's own. So the text of a record that the host keeps, or drops
 * without passing it back, stays readable while the library is loaded
 * until at least 62 newer texts have come. A byte copy of a record carries
 * the same reference, which is counted once: after the copy (or the record
 * it was copied from) has been passed back, the text the other one shows is
 * no longer held, and once every place is taken the next new text may
 * replace it. The record a host passes back always shows its task's own
 * message. The library takes this memory when it is loaded.
 *
 * Numbers in a text are written with the host's decimal separator: on
 * Linux that of LC_NUMERIC as the host set it (setlocale; "." in the "C"
 * locale a program starts in), on Windows the user's regional setting
 * ("x=3,333 km"). The record's numbers do not depend on the locale.
 *
 * The constant "Error! Out of memory.", with a negative reference count, is shown only
 * when memory for a message cannot be had: a text too long for its place,
 * or no memory below 4 GiB when the library was loaded (a failing task
 * then shows the constant, never Message 0). The library keeps its texts below 4 GiB
 * on every platform, 64-bit Linux included, so the 4-byte field widened to
 * a pointer is the text's address in 32-bit and 64-bit hosts alike.
 */
TARVESK_INLINE const char* TarveskMessageText(const TaskRecord* record) {
  return record->Message == 0 ? "" : (const char*)(uintptr_t)record->Message;
}

/** \cond internal: the byte copies below need pointers of one size. */
TARVESK_STATIC_ASSERT(sizeof(void*) == sizeof(TarveskStartFunction), "function pointer size");
TARVESK_STATIC_ASSERT(sizeof(void*) == sizeof(TarveskExitFunction), "function pointer size");
/** \endcond */

/**
 * The entry point that symbol, the void pointer dlsym returns for
 * "StartFirst" or "StartNext", points at; 0 for 0. Copies the pointer's
 * bytes, the conversion strict C89 accepts (see the main page).
 */
TARVESK_INLINE TarveskStartFunction TarveskStartFunctionFromSymbol(void* symbol) {
  TarveskStartFunction function;
  memcpy(&function, &symbol, sizeof function);
  return function;
}

/** ExitTask from dlsym's void pointer for "ExitTask", as
    TarveskStartFunctionFromSymbol converts the other two. */
TARVESK_INLINE TarveskExitFunction TarveskExitFunctionFromSymbol(void* symbol) {
  TarveskExitFunction function;
  memcpy(&function, &symbol, sizeof function);
  return function;
}



/**
 * double -> extended field. Exact: every double, denormals, infinities and
 * NaNs included (a NaN keeps its payload), has an extended value equal to it.
 * A signalling NaN stays signalling (its quiet bit stays clear), where the
 * x87's own conversion (fld of a 64-bit real) quiets it and raises the
 * invalid-operation exception.
 */
TARVESK_INLINE void TarveskDoubleToExtended(double value, uint8_t field[TARVESK_EXTENDED_SIZE]) {
  uint64_t bits, significand;
  unsigned exponent, sign;
  int top, i;
  memcpy(&bits, &value, sizeof bits);
  sign = (unsigned)(bits >> 63);
  exponent = (unsigned)(bits >> 52) & 0x7FFu;
  significand = bits & ((((uint64_t)1) << 52) - 1);
  if (exponent == 0x7FFu) { /* infinity or NaN */
    significand = (((uint64_t)1) << 63) | (significand << 11);
    exponent = 0x7FFFu;
  } else if (exponent != 0) { /* normal: make the integer bit explicit */
    significand = (((uint64_t)1) << 63) | (significand << 11);
    exponent = exponent - 1023u + 16383u;
  } else if (significand != 0) { /* denormal: normal in the wider exponent */
    top = 51;
    while (((significand >> top) & 1u) == 0) --top;
    significand <<= 63 - top;
    exponent = (unsigned)(16383 - 1074 + top);
  }
  for (i = 0; i < 8; ++i) field[i] = (uint8_t)(significand >> (8 * i));
  exponent |= sign << 15;
  field[8] = (uint8_t)(exponent & 0xFFu);
  field[9] = (uint8_t)(exponent >> 8);
}

/**
 * Extended field -> double, rounded to nearest, ties to even, as the x87
 * store to a 64-bit real rounds: values beyond the largest double become
 * infinities, small ones denormals or zeros; a NaN stays a (quiet) NaN with
 * the top of its payload. Encodings the x87 refuses (a clear integer bit
 * with a non-zero exponent: unnormals, pseudo-infinities, pseudo-NaNs)
 * give its default NaN, as the x87 gives it for an invalid operand.
 */
TARVESK_INLINE double TarveskExtendedToDouble(const uint8_t field[TARVESK_EXTENDED_SIZE]) {
  uint64_t significand = 0, bits, kept, rest, half;
  unsigned exponent, sign;
  int i, top, shift;
  long unbiased;
  double value;
  for (i = 7; i >= 0; --i) significand = (significand << 8) | field[i];
  exponent = (unsigned)field[8] | ((unsigned)field[9] << 8);
  sign = exponent >> 15;
  exponent &= 0x7FFFu;
  bits = ((uint64_t)sign) << 63;
  if (exponent != 0 && (significand >> 63) == 0) {
    bits = ((uint64_t)0xFFF8) << 48; /* the default NaN, sign bit set */
  } else if (exponent == 0x7FFFu) {
    bits |= ((uint64_t)0x7FF) << 52;
    if ((significand << 1) != 0) { /* NaN: quiet, top 51 payload bits kept */
      bits |= (((uint64_t)1) << 51) | ((significand >> 11) & ((((uint64_t)1) << 52) - 1));
    }
  } else if (significand != 0) {
    top = 63;
    while (((significand >> top) & 1u) == 0) --top;
    /* value = 1.f * 2^unbiased, with the leading bit moved to bit 63 */
    unbiased = (long)(exponent == 0 ? 1 : exponent) - 16383L - (63 - top);
    significand <<= 63 - top;
    if (unbiased >= -1022) {
      shift = 11;
    } else {
      shift = (int)(11 - 1022 - unbiased); /* denormal: fewer bits kept */
    }
    if (shift > 64) {
      kept = 0;
      rest = 0; /* below half the smallest denormal: rounds to zero */
      half = 1;
    } else if (shift == 64) {
      kept = 0;
      rest = significand;
      half = ((uint64_t)1) << 63;
    } else {
      kept = significand >> shift;
      rest = significand & ((((uint64_t)1) << shift) - 1);
      half = ((uint64_t)1) << (shift - 1);
    }
    if (rest > half || (rest == half && (kept & 1u) != 0)) ++kept;
    if (unbiased >= -1022) {
      if (kept == (((uint64_t)1) << 53)) { /* rounded up to the next power of two */
        kept >>= 1;
        ++unbiased;
      }
      if (unbiased > 1023) {
        bits |= ((uint64_t)0x7FF) << 52;
      } else {
        bits |= ((uint64_t)(unbiased + 1023) << 52) | (kept & ((((uint64_t)1) << 52) - 1));
      }
    } else {
      bits |= kept; /* a carry into bit 52 gives the smallest normal */
    }
  }
  memcpy(&value, &bits, sizeof value);
  return value;
}

/**
 * The inputs of a new task, in the record's own types; extended fields as
 * bytes, so that a host can pass the extended value nearest a decimal.
 */
typedef struct TarveskStartInputs {
  int32_t MethodCode;     /* 0..6 */
  int32_t InnerStepLimit; /* method 6 */
  int32_t HistoryDepth;   /* method 2 */
  uint8_t CurvatureConstant[TARVESK_EXTENDED_SIZE]; /* methods 0..5 */
  uint8_t ForcingLimit[TARVESK_EXTENDED_SIZE];      /* method 3 */
  double Y[TARVESK_CONTROL_POINTS]; /* reference curve, host units */
} TarveskStartInputs;

/**
 * The defaults: method 1, inner steps 10, history 5, curvature constant the
 * extended real nearest 0.9, forcing limit 0.5, and every Y 0 (roughness
 * 0.015): the caller sets the curve.
 */
TARVESK_INLINE void TarveskDefaultStartInputs(TarveskStartInputs* inputs) {
  /* 0.9 rounded to the 64-bit significand: 0xE666666666666666 * 2^-64 */
  static const uint8_t kNearestPointNine[TARVESK_EXTENDED_SIZE] = {0x66, 0x66, 0x66, 0x66, 0x66,
                                                                   0x66, 0x66, 0xE6, 0xFE, 0x3F};
  memset(inputs, 0, sizeof *inputs);
  inputs->MethodCode = 1;
  inputs->InnerStepLimit = 10;
  inputs->HistoryDepth = 5;
  memcpy(inputs->CurvatureConstant, kNearestPointNine, TARVESK_EXTENDED_SIZE);
  TarveskDoubleToExtended(0.5, inputs->ForcingLimit);
}

/**
 * A record that starts a task: every byte zero, then the inputs,
 * IterationCount 0, and Points[1..7] holding the curve (X as the library
 * writes it back: 0, 17, ..., 85, 100.92).
 */
TARVESK_INLINE void TarveskFillStartRecord(TaskRecord* record, const TarveskStartInputs* inputs) {
  int i;
  memset(record, 0, sizeof *record);
  record->MethodCode = inputs->MethodCode;
  record->InnerStepLimit = inputs->InnerStepLimit;
  record->HistoryDepth = inputs->HistoryDepth;
  memcpy(record->CurvatureConstant, inputs->CurvatureConstant, TARVESK_EXTENDED_SIZE);
  memcpy(record->ForcingLimit, inputs->ForcingLimit, TARVESK_EXTENDED_SIZE);
  record->IterationCount = 0;
  for (i = 1; i <= TARVESK_CONTROL_POINTS; ++i) {
    record->Points[i].X = i < TARVESK_CONTROL_POINTS ? 17.0 * (i - 1) : 100.92;
    record->Points[i].Y = inputs->Y[i - 1];
  }
}

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_TASK_RECORD_H */
