/*
 * The hostile host's logic, shared by the fuzz target and the replay
 * program. See HostileHost.h for the input format and the checks.
 */
#include "HostileHost.h"

#include <stdio.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
/* The feature test is nested because a preprocessor without __has_feature could not parse its call
   in the same condition. A compiler that defines __SANITIZE_ADDRESS__ instead is handled below. */
#define HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ASAN 1
#endif
#if defined(HOSTILE_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
/* Without AddressSanitizer the macros only evaluate their arguments. A stray write beside the
   record is then noticed after the call, by the guard pattern, and a stray read is not noticed at
   all. */
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* Byte offsets into the record. The message field ends it: 1744 + 4 = 1748. Each point takes 16
   bytes, X at +0 and Y at +8, so entry 1 starts at 128 + 16 = 144. These must agree with the
   layout of TaskRecord. */
enum {
  kRecordBytes = 1748,
  kGuardBytes = 64,
  kGuardValue = 0xA5,
  kExtendedBytes = 10,
  kOffMethodCode = 4,
  kOffIterateComplete = 13,
  kOffIterationCount = 16,
  kOffStopFlag = 20,
  kOffInnerStepLimit = 24,
  kOffCurvature = 32,
  kOffForcing = 48,
  kOffHistoryDepth = 60,
  kOffFunctional = 64,
  kOffErrorNorm = 80,
  kOffPointCount = 108,
  kOffPoints = 128,
  kOffMessage = 1744,
  kDefaultControlWord = 0x037F,
  kDefaultMxcsr = 0x1F80
};

/* Returns to the caller, so a run with this handler goes on after a fault and the count in
   HostileResult keeps growing. */
static void PrintFault(const char* what) { fprintf(stderr, "hostile host: %s\n", what); }
void (*HostileOnFault)(const char* what) = PrintFault;

/* ---- the floating-point environment of the host ----------------------- */

static uint16_t ReadControlWord(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
static uint32_t ReadMxcsr(void) {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
/* Clears pending x87 exceptions first, so that an unmasked control word
   traps nothing of the host's own. */
static void LoadEnvironment(uint16_t cw, uint32_t mxcsr) {
  /* LDMXCSR raises a general protection fault when a reserved high bit is set, so callers must
     pass values that fit in the low 16 bits. */
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}
/* The x87 tag word: 0xFFFF when the register stack is empty. */
static uint16_t ReadTagWord(void) {
  uint8_t env[28];
  uint16_t tag;
  /* FNSTENV masks all x87 exceptions as a side effect. Reloading the image at once undoes that, so
     reading the tags leaves the environment as it was. */
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env) : : "memory");
  /* In the 28-byte protected-mode image the control word is at 0, the status word at 4 and the tag
     word at 8. */
  memcpy(&tag, env + 8, sizeof tag);
  return tag;
}

/* ---- the record between its guards ------------------------------------ */

static uint8_t g_buffer[kGuardBytes + kRecordBytes + kGuardBytes];
static uint8_t* const g_record = g_buffer + kGuardBytes;

static TaskRecord* Record(void) { return (TaskRecord*)(void*)g_record; }

/* Must run before the first CheckedCall. Guards of an earlier run may still be poisoned, so they
   are opened before the pattern is written, else AddressSanitizer would report the host's own
   memset. */
static void ArmGuards(void) {
  UNPOISON(g_buffer, kGuardBytes);
  UNPOISON(g_record + kRecordBytes, kGuardBytes);
  memset(g_buffer, kGuardValue, kGuardBytes);
  memset(g_record + kRecordBytes, kGuardValue, kGuardBytes);
  POISON(g_buffer, kGuardBytes);
  POISON(g_record + kRecordBytes, kGuardBytes);
}

/* Opens the guards only while reading them. The loop has no early return, so they are poisoned
   again in every case. The pattern is not rewritten: a damaged guard is reported after each
   further call until ArmGuards runs. */
static int GuardsIntact(void) {
  int i, intact = 1;
  UNPOISON(g_buffer, kGuardBytes);
  UNPOISON(g_record + kRecordBytes, kGuardBytes);
  for (i = 0; i < kGuardBytes; ++i) {
    if (g_buffer[i] != kGuardValue || g_record[kRecordBytes + i] != kGuardValue) intact = 0;
  }
  POISON(g_buffer, kGuardBytes);
  POISON(g_record + kRecordBytes, kGuardBytes);
  return intact;
}

/* The bytes a call may write: the output fields of the record. */
static int IsOutputByte(int offset) {
  if (offset == kOffIterateComplete || offset == kOffStopFlag) return 1;
  if (offset >= kOffIterationCount && offset < kOffIterationCount + 4) return 1;
  /* Only the 10 bytes of the value count as output, 64 to 73 here. The padding up to the next
     field must stay as the host left it. */
  if (offset >= kOffFunctional && offset < kOffFunctional + kExtendedBytes) return 1;
  if (offset >= kOffErrorNorm && offset < kOffErrorNorm + kExtendedBytes) return 1;
  if (offset >= kOffPointCount && offset < kOffPointCount + 4) return 1;
  /* This is the range 144 to 255. Entry 0 and the entries from 8 on are not output, so a write to
     them is a fault. */
  if (offset >= kOffPoints + 16 && offset < kOffPoints + 16 * 8) return 1; /* entries 1..7 */
  if (offset >= kOffMessage && offset < kOffMessage + 4) return 1;
  return 0;
}

/* An extended value that is a finite number: exponent below all ones, and
   the explicit integer bit set unless the value is zero or denormal. */
static int ExtendedIsFinite(const uint8_t* bytes) {
  /* The mask drops the sign bit. For 0.9 the last two bytes are FE 3F, which gives 0x3FFE. */
  const unsigned exponent = (unsigned)(bytes[8] | (bytes[9] << 8)) & 0x7FFFu;
  if (exponent == 0x7FFFu) return 0;
  if (exponent != 0 && (bytes[7] & 0x80u) == 0) return 0;
  return 1;
}
static int DoubleIsFinite(const uint8_t* bytes) {
  /* The 11 exponent bits are the low 7 of byte 7 and the high 4 of byte 6: for 1.0, bytes 3F F0
     give 0x3F0 | 0xF = 0x3FF. Working on bytes keeps a NaN out of the floating-point registers. */
  const unsigned exponent = ((unsigned)(bytes[7] & 0x7Fu) << 4) | (bytes[6] >> 4);
  return exponent != 0x7FFu;
}

static uint32_t MessageField(void) {
  uint32_t address;
  memcpy(&address, g_record + kOffMessage, sizeof address);
  return address;
}

/* Copies the message text into text (empty for a zero field). Returns 0 and
   names the fault when the string is not one of the library's. */
static int ReadMessage(char* text, const char** fault) {
  const uint32_t address = MessageField();
  const char* p;
  int32_t count, length;
  text[0] = '\0';
  if (address == 0) return 1;
  /* The field holds 32 bits, so in a 64-bit process the text must lie below 4 GiB. Two 32-bit
     integers precede the text: the reference count at -8 and the length at -4. */
  p = (const char*)(uintptr_t)address;
  memcpy(&count, p - 8, sizeof count);
  memcpy(&length, p - 4, sizeof length);
  /* This bound must come before the reads that use length. It also ensures that the text and its
     terminator fit into the caller's buffer: at most 511 + 1 bytes. */
  if (length <= 0 || length >= kHostileMaxMessage) {
    *fault = "the message length is out of range";
    return 0;
  }
  if (count == 0) {
    *fault = "the message a record holds has a reference count of 0";
    return 0;
  }
  /* The first zero byte must be exactly at length; an earlier one would make C string functions
     see a shorter text than the stored length says. */
  if (p[length] != '\0' || memchr(p, '\0', (size_t)length) != NULL) {
    *fault = "the message text is not terminated after its length";
    return 0;
  }
  memcpy(text, p, (size_t)length + 1);
  if (strncmp(text, "Error! ", 7) != 0 && strcmp(text, "Wolfe step is zero.") != 0) {
    *fault = "the message is none of the library's texts";
    return 0;
  }
  return 1;
}

static const double kPointX[7] = {0, 17, 34, 51, 68, 85, 100.92};

/* The positions of the 13 nodes in km as the messages write them (with "."
   or the user's ","). */
static const char* const kNodePositions[13] = {"0",  "1.667",  "3.333",  "5",      "6.667",  "8.333", "10",
                                               "11.667", "13.333", "15", "16.667", "18.333", "20"};

/* A message that names a place (" at x=... km.") names a node: never an
   empty position or one between nodes. */
static int NamesANodeIfAny(const char* text) {
  const char* at = strstr(text, " at x=");
  char position[16];
  size_t length, i;
  const char* end;
  if (at == NULL) return 1;
  at += 6;
  end = strstr(at, " km.");
  if (end == NULL || end[4] != '\0') return 0;
  length = (size_t)(end - at);
  if (length == 0 || length >= sizeof position) return 0;
  memcpy(position, at, length);
  position[length] = '\0';
  for (i = 0; i < length; ++i) {
    if (position[i] == ',') position[i] = '.';
  }
  for (i = 0; i < 13; ++i) {
    if (strcmp(position, kNodePositions[i]) == 0) return 1;
  }
  return 0;
}

/* State carried through a run. CheckRecord replaces message after every call, so it holds the text
   of the latest call only and has no meaning before the first one. */
typedef struct Checker {
  HostileResult* result;
  char message[kHostileMaxMessage];
} Checker;

/* Counts before it calls the handler, which need not return. */
static void Fault(Checker* c, const char* what) {
  ++c->result->faults;
  HostileOnFault(what);
}

/* Continues from the digest so far, so the result depends on the order of the calls as well as on
   their records. The caller chooses the starting value. */
static void Digest(HostileResult* result, const void* data, size_t size) {
  const uint8_t* p = (const uint8_t*)data;
  size_t i;
  for (i = 0; i < size; ++i) {
    result->digest ^= p[i];
    result->digest *= 0x100000001B3ull;
  }
}

/* Checks the record after a call against its bytes before the call. */
static void CheckRecord(Checker* c, const uint8_t* before) {
  const char* fault = "";
  uint8_t normal[kRecordBytes];
  int32_t pointCount;
  int i, finite = 1;
  if (!GuardsIntact()) Fault(c, "a byte beside the record changed");
  for (i = 0; i < kRecordBytes; ++i) {
    if (!IsOutputByte(i) && g_record[i] != before[i]) {
      Fault(c, "a byte outside the output fields changed");
      break;
    }
  }
  memcpy(&pointCount, g_record + kOffPointCount, sizeof pointCount);
  if (pointCount != 7) Fault(c, "PointCount is not 7");
  for (i = 1; i <= 7; ++i) {
    double x;
    memcpy(&x, g_record + kOffPoints + 16 * i, sizeof x);
    if (memcmp(&x, &kPointX[i - 1], sizeof x) != 0) Fault(c, "a point's X is not the fixed one");
    if (!DoubleIsFinite(g_record + kOffPoints + 16 * i + 8)) finite = 0;
  }
  if (g_record[kOffStopFlag] > 1) Fault(c, "StopFlag is neither 0 nor 1");
  if (g_record[kOffIterateComplete] > 1) Fault(c, "IterateComplete is neither 0 nor 1");
  if (!ReadMessage(c->message, &fault)) {
    Fault(c, fault);
    c->message[0] = '\0';
  }
  if (c->message[0] != '\0' && g_record[kOffStopFlag] != 1) {
    Fault(c, "a message is shown while the task runs");
  }
  if (!NamesANodeIfAny(c->message)) Fault(c, "a message names no node's position");
  if (!ExtendedIsFinite(g_record + kOffFunctional) || !ExtendedIsFinite(g_record + kOffErrorNorm)) finite = 0;
  if (g_record[kOffStopFlag] == 0 && !finite) Fault(c, "a running task reports a value that is not finite");

  memcpy(normal, g_record, kRecordBytes);
  memset(normal + kOffMessage, 0, 4);
  Digest(c->result, normal, kRecordBytes);
  Digest(c->result, c->message, strlen(c->message) + 1);
}

/* Calls entry (or ExitTask when entry is NULL) under the host environment
   (cw, mxcsr) and checks the environment and the record afterwards. */
static void CheckedCall(Checker* c, const HostileLibrary* library, TarveskStartFunction entry, uint16_t cw,
                        uint32_t mxcsr) {
  /* ExitTask goes through the same checks as the start functions, so the record must already have
     its fixed points from an earlier call when entry is NULL. */
  uint8_t before[kRecordBytes];
  uint16_t hostCw, cwAfter, tagAfter;
  uint32_t hostMxcsr, mxcsrAfter;
  memcpy(before, g_record, kRecordBytes);
  LoadEnvironment(cw, mxcsr);
  /* The registers are read back because reserved bits need not keep the value written. The
     comparison after the call uses what the processor really held. */
  hostCw = ReadControlWord();
  hostMxcsr = ReadMxcsr();
  if (entry != NULL)
    entry(Record());
  else
    library->ExitTask();
  /* The environment is sampled directly after the call and the defaults are loaded before any
     check, so the host's own code does not run with unmasked exceptions or an odd rounding mode.
     MXCSR is compared whole, its exception flags included. */
  cwAfter = ReadControlWord();
  mxcsrAfter = ReadMxcsr();
  tagAfter = ReadTagWord();
  LoadEnvironment(kDefaultControlWord, kDefaultMxcsr);
  if (cwAfter != hostCw) Fault(c, "the x87 control word was not restored");
  if (mxcsrAfter != hostMxcsr) Fault(c, "MXCSR was not restored");
  if (tagAfter != 0xFFFF) Fault(c, "the x87 register stack is not empty after the call");
  ++c->result->calls;
  CheckRecord(c, before);
}

/* ---- records ---------------------------------------------------------- */

static void PutInt32(int offset, int32_t value) { memcpy(g_record + offset, &value, sizeof value); }

/* Overwrites the whole record, so inputs must be written after it. The same seed gives the same
   bytes, which keeps a saved input reproducible. */
static void FillJunk(uint8_t seed, int junk) {
  uint32_t state = 0x9E3779B9u ^ seed;
  int i;
  if (!junk) {
    memset(g_record, 0, kRecordBytes);
    return;
  }
  for (i = 0; i < kRecordBytes; ++i) {
    state = state * 1664525u + 1013904223u;
    g_record[i] = (uint8_t)(state >> 24);
  }
}

static const double kCurve[7] = {100, 150, 170, 120, 60, 90, 140};

static void PutStandardInputs(int method) {
  /* 0.9 and 0.5 as x87 extended values, little-endian. */
  static const uint8_t kPointNine[10] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0xE6, 0xFE, 0x3F};
  static const uint8_t kHalf[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F};
  int i;
  /* Leaves IterationCount at 0, which makes the first call start a new task. */
  memset(g_record, 0, kRecordBytes);
  PutInt32(kOffMethodCode, method);
  PutInt32(kOffInnerStepLimit, 10);
  PutInt32(kOffHistoryDepth, 5);
  memcpy(g_record + kOffCurvature, kPointNine, kExtendedBytes);
  memcpy(g_record + kOffForcing, kHalf, kExtendedBytes);
  for (i = 1; i <= 7; ++i) memcpy(g_record + kOffPoints + 16 * i + 8, &kCurve[i - 1], sizeof(double));
}

/* Uses the shared g_record and rearms the guards, so whatever record was there is lost. Counts and
   digest go to a local result; a fault reaches the outside through HostileOnFault. */
void HostileRunStandardTask(const HostileLibrary* library, int method, StandardRecords* out) {
  HostileResult result = {0, 0, 0};
  Checker c;
  int call;
  c.result = &result;
  ArmGuards();
  PutStandardInputs(method);
  for (call = 0; call < kHostileStandardCalls; ++call) {
    CheckedCall(&c, library, call % 2 ? library->StartNext : library->StartFirst, kDefaultControlWord,
                kDefaultMxcsr);
    memcpy(&out->record[call], g_record, kRecordBytes);
    /* The address is cleared because it can differ between two processes; the text is kept beside
       the record for the comparison. */
    memset((uint8_t*)&out->record[call] + kOffMessage, 0, 4);
    memcpy(out->message[call], c.message, sizeof c.message);
  }
}

static void CompareStandardTask(Checker* c, const HostileLibrary* library, int method,
                                const StandardRecords* fresh) {
  /* Static storage makes this function unfit for nested or concurrent use. */
  static StandardRecords now;
  int call;
  HostileRunStandardTask(library, method, &now);
  for (call = 0; call < kHostileStandardCalls; ++call) {
    if (memcmp(&now.record[call], &fresh->record[call], kRecordBytes) != 0 ||
        strcmp(now.message[call], fresh->message[call]) != 0) {
      char what[160];
      snprintf(what, sizeof what,
               "the standard task with method %d differs from a fresh library's at call %d", method, call + 1);
      /* Only the first differing call is reported, since later records build on it and would
         differ as a consequence. */
      Fault(c, what);
      return;
    }
  }
}

/* ---- one input -------------------------------------------------------- */

static int32_t GetInt32(const uint8_t* p) {
  /* Copying bytes avoids an unaligned access, as the segment is a plain byte array. */
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
static uint16_t GetUint16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* ---- tasks that fail for a known cause --------------------------------- */

static const char* const kPointPositions[7] = {"0", "3.333", "6.667", "10", "13.333", "16.667", "20"};

/* The message a task with these inputs must stop with, written into text;
   0 when the inputs name no cause of failure. The first cause counts, in
   the order in which the library checks them. */
static int ExpectedMessage(const TarveskStartInputs* in, char* text) {
  /* Method 6 does not read the curvature constant, so a NaN there is no cause of failure for it.
     In the same way the forcing limit counts for method 3 alone. */
  const int readsCurvature = in->MethodCode >= 0 && in->MethodCode <= 5;
  int i;
  for (i = 0; i < 7; ++i) {
    if (!DoubleIsFinite((const uint8_t*)&in->Y[i])) {
      snprintf(text, kHostileMaxMessage, "Error! The roughness curve is not a finite number at x=%s km.",
               kPointPositions[i]);
      return 1;
    }
  }
  if (readsCurvature && !ExtendedIsFinite(in->CurvatureConstant)) {
    snprintf(text, kHostileMaxMessage, "Error! The curvature constant of the line search is not a finite number.");
  } else if (in->MethodCode == 3 && !ExtendedIsFinite(in->ForcingLimit)) {
    snprintf(text, kHostileMaxMessage,
             "Error! The forcing limit of the truncated Newton method is not a finite number.");
  } else if (in->HistoryDepth > 65536) {
    snprintf(text, kHostileMaxMessage,
             "Error! The history depth is too large: at most 65536 correction pairs can be stored.");
  } else if (in->MethodCode < 0 || in->MethodCode > 6) {
    snprintf(text, kHostileMaxMessage, "Error! The method code %ld is not valid: the valid codes are 0 to 6.",
             (long)in->MethodCode);
  } else {
    return 0;
  }
  return 1;
}

int (*HostileReferenceFailure)(const double curve[7], char* text, size_t size) = NULL;

/* Runs a task that must fail on a fresh record, under the host environment
   (cw, mxcsr): it must stop within two calls with exactly its own message.
   A task whose inputs name no cause runs as well (its reference flow may
   fail); its message is checked when HostileReferenceFailure knows it. */
static void RunFailingTask(Checker* c, const HostileLibrary* library, const TarveskStartInputs* in, uint16_t cw,
                           uint32_t mxcsr) {
  char expected[kHostileMaxMessage];
  char what[3 * kHostileMaxMessage];
  int call, known = ExpectedMessage(in, expected);
  TarveskFillStartRecord(Record(), in);
  if (!known) {
    for (call = 1; call <= 2 && g_record[kOffStopFlag] == 0; ++call) {
      CheckedCall(c, library, call == 1 ? library->StartFirst : library->StartNext, cw, mxcsr);
    }
    if (HostileReferenceFailure != NULL && HostileReferenceFailure(in->Y, expected, sizeof expected)) {
      if (g_record[kOffStopFlag] != 1 || g_record[kOffIterationCount] != 1) {
        snprintf(what, sizeof what, "a task whose reference fails with \"%s\" does not stop in its first call",
                 expected);
        Fault(c, what);
      } else if (strcmp(c->message, expected) != 0) {
        snprintf(what, sizeof what, "a task whose reference fails shows \"%s\" in place of its first failure \"%s\"",
                 c->message, expected);
        Fault(c, what);
      }
    }
    return;
  }
  for (call = 1; call <= 2 && g_record[kOffStopFlag] == 0; ++call) {
    CheckedCall(c, library, call == 1 ? library->StartFirst : library->StartNext, cw, mxcsr);
  }
  if (g_record[kOffStopFlag] != 1) {
    snprintf(what, sizeof what, "a task that must fail with \"%s\" runs on after two calls", expected);
    Fault(c, what);
  } else if (strcmp(c->message, expected) != 0) {
    snprintf(what, sizeof what, "a task shows \"%s\" in place of its own message \"%s\"", c->message, expected);
    Fault(c, what);
  }
}

static uint32_t Draw(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  /* The low bits of such a generator repeat after short periods, so the lowest 8 are dropped.
     Callers get 24 bits. */
  return *state >> 8;
}

/* An extended value that is not a finite number, from any 10 bytes: kept
   when it is none already, else given an exponent of all ones (a NaN, an
   infinity, a pseudo-NaN or a pseudo-infinity) or made an unnormal. */
static void NotFiniteExtended(uint8_t* e, const uint8_t* from, uint32_t r) {
  memcpy(e, from, kExtendedBytes);
  if (!ExtendedIsFinite(e)) return;
  if (r & 1u) {
    e[8] = 0xFF;
    /* Setting only the low 7 bits keeps the sign that came with the input. */
    e[9] |= 0x7F;
  } else {
    e[7] &= 0x7F;
    /* With exponent 0 a clear integer bit means zero or a denormal, which are finite. Ten zero
       bytes and an even r thus get exponent 1, which makes them an unnormal. */
    if (e[8] == 0 && (e[9] & 0x7F) == 0) e[8] = 1;
  }
}

/* A double that is not a finite number: a NaN with a payload, or an infinity. */
static double NotFiniteDouble(uint32_t r) {
  uint64_t bits = 0x7FF0000000000000ull;
  double value;
  /* The set top fraction bit makes a quiet NaN and keeps the fraction from being 0, which would
     mean infinity. For r = 3 the result is a negative NaN, for r = 4 positive infinity. */
  if (r % 3 == 0) bits |= 0x0008000000000000ull | (uint64_t)(r >> 2);
  if ((r >> 1) & 1u) bits |= 0x8000000000000000ull;
  memcpy(&value, &bits, sizeof value);
  return value;
}

static void StandardStartInputs(TarveskStartInputs* in, int32_t method) {
  int i;
  TarveskDefaultStartInputs(in);
  in->MethodCode = method;
  for (i = 0; i < 7; ++i) in->Y[i] = kCurve[i];
}

/* A method code outside 0..6, made from any int32. */
static int32_t InvalidMethodCode(uint32_t code) {
  const int32_t m = (int32_t)code;
  /* Moves 0..6 to 7..13 and leaves the rest alone: 3 becomes 10, -2 stays. Two inputs can meet, as
     10 also gives 10. */
  return m >= 0 && m <= 6 ? m + 7 : m;
}

/* One of the causes whose bits are set in causes (bit k: cause k), by r. */
static int DrawCause(unsigned causes, uint32_t r) {
  int k, n = 0;
  for (k = 0; k < 6; ++k) n += (causes >> k) & 1u;
  n = (int)(r % (uint32_t)n);
  for (k = 0;; ++k) {
    if (((causes >> k) & 1u) && n-- == 0) return k;
  }
}

/* A curve of seven host values within the roughness range (-133.499 to
   756.496): the segment's own for the first task when it is one, else
   drawn. Many of them are too rough for the flow of their reference. */
static void ReferenceCurve(double* y, const uint8_t* s, int t, uint32_t* state) {
  int i, inRange = 1;
  for (i = 0; i < 7; ++i) {
    memcpy(&y[i], s + 36 + 8 * i, sizeof y[i]);
    if (!(y[i] >= -133.499 && y[i] <= 756.496)) inRange = 0;
  }
  if (t == 0 && inRange) return;
  for (i = 0; i < 7; ++i) y[i] = -133.0 + (double)(Draw(state) % 890u);
}

/* ---- the addresses below 4 GiB used up -------------------------------- */

#if defined(__linux__) && defined(__x86_64__)
#include <sys/mman.h>

enum { kMaxReservations = 8192 };
static struct {
  uintptr_t start;
  size_t size;
} g_reservations[kMaxReservations];
static int g_reserved;

/* Reserves, without access, every free page of [begin, begin + size). */
static void ReserveFreePages(uintptr_t begin, size_t size) {
  void* want = (void*)begin;
  void* block;
  if (g_reserved == kMaxReservations) return;
  block = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (block == want) {
    g_reservations[g_reserved].start = begin;
    g_reservations[g_reserved].size = size;
    ++g_reserved;
    return;
  }
  if (block != MAP_FAILED) munmap(block, size); /* a kernel that took the address as a hint */
  if (size <= 4096) return;
  ReserveFreePages(begin, size / 2);
  ReserveFreePages(begin + size / 2, size / 2);
}

/* The window MAP_32BIT places mappings in, 1 GiB to 2 GiB, used up. */
static void ExhaustLowMemory(void) { ReserveFreePages((uintptr_t)1 << 30, (size_t)1 << 30); }

static void ReleaseLowMemory(void) {
  while (g_reserved > 0) {
    --g_reserved;
    munmap((void*)g_reservations[g_reserved].start, g_reservations[g_reserved].size);
  }
}
#else
/* A 32-bit process: every address is low, and none is reserved. */
static void ExhaustLowMemory(void) {}
static void ReleaseLowMemory(void) {}
#endif

static void RunManyTaskSegment(Checker* c, const HostileLibrary* library, const uint8_t* s) {
  const int tasks = 1 + s[12] % kHostileMaxManyTasks;
  const unsigned causes = (s[13] & 0x3Fu) != 0 ? s[13] & 0x3Fu : 0x1Fu;
  const int lowMemoryUsedUp = (s[13] & 0x40u) != 0;
  const uint32_t base = (uint32_t)GetInt32(s), stride = (uint32_t)GetInt32(s + 4);
  const uint32_t historyBase = (uint32_t)GetInt32(s + 8);
  const uint16_t cw = GetUint16(s + 96);
  const uint16_t mxcsr = GetUint16(s + 98);
  uint32_t state = 0x811C9DC5u;
  int i, t;
  for (i = 0; i < kHostileSegmentBytes; ++i) state = (state ^ s[i]) * 16777619u;
  if (lowMemoryUsedUp) ExhaustLowMemory();
  for (t = 0; t < tasks; ++t) {
    TarveskStartInputs in;
    const uint32_t r = Draw(&state);
    const uint32_t more = Draw(&state);
    StandardStartInputs(&in, InvalidMethodCode(base + stride * (uint32_t)t));
    switch (DrawCause(causes, r)) {
      case 0: /* the method code alone */
        break;
      case 1:
        if (r & 0x100u) in.MethodCode = (int32_t)((r >> 9) % 7);
        in.HistoryDepth = 65537 + (int32_t)((historyBase + (uint32_t)t) % 0x7FFEFFFFu);
        break;
      case 2:
        if (r & 0x100u) in.MethodCode = (int32_t)((r >> 9) % 7);
        in.Y[(r >> 3) % 7] = NotFiniteDouble(more);
        break;
      case 3:
        in.MethodCode = (int32_t)((r >> 3) % 6);
        NotFiniteExtended(in.CurvatureConstant, s + 16, more);
        break;
      case 5: /* a curve whose reference flow may fail */
        in.MethodCode = (int32_t)((r >> 9) % 7);
        ReferenceCurve(in.Y, s, t, &state);
        break;
      default:
        in.MethodCode = 3;
        NotFiniteExtended(in.ForcingLimit, s + 26, more);
        break;
    }
    /* Now and then a second cause beside the first. */
    if (!(s[13] & 0x80)) {
      if ((more >> 4) % 4 == 0) in.HistoryDepth = 70000;
      if ((more >> 6) % 4 == 0) NotFiniteExtended(in.ForcingLimit, s + 26, r >> 12);
      if ((more >> 8) % 8 == 0) in.Y[(more >> 11) % 7] = NotFiniteDouble(r >> 7);
    }
    RunFailingTask(c, library, &in, cw, mxcsr);
  }
  if (lowMemoryUsedUp) ReleaseLowMemory();
}

HostileResult HostileRunDistinctFailures(const HostileLibrary* library, int tasks) {
  static const uint8_t kNaN[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
  HostileResult result = {0, 0, 0xCBF29CE484222325ull};
  Checker c;
  int t;
  c.result = &result;
  ArmGuards();
  for (t = 0; t < tasks; ++t) {
    TarveskStartInputs in;
    /* Gives 7, -2, 9, -4 for t = 0 to 3: even t count up from 7, odd t down from -2, so no code
       repeats. */
    StandardStartInputs(&in, t % 2 ? -1 - t : 7 + t);
    /* Tasks 9, 19, 29 and 39 take the four cases in turn. The curve and history cases keep the
       invalid code, as both are checked before it; the other two need a valid method that reads
       the bad value. */
    if (t % 10 == 9) {
      switch ((t / 10) % 4) {
        case 0: in.Y[(t / 10) % 7] = NotFiniteDouble((uint32_t)t); break;
        case 1: in.MethodCode = t % 6; memcpy(in.CurvatureConstant, kNaN, sizeof kNaN); break;
        case 2: in.MethodCode = 3; memcpy(in.ForcingLimit, kNaN, sizeof kNaN); break;
        default: in.HistoryDepth = 65537 + t; break;
      }
    }
    RunFailingTask(&c, library, &in, kDefaultControlWord, kDefaultMxcsr);
  }
  return result;
}

static void RunSegment(Checker* c, const HostileLibrary* library, const StandardRecords* fresh,
                       const uint8_t* s, int first) {
  const uint8_t plan = s[101];
  const int calls = 1 + s[100] % kHostileMaxCallsPerSegment;
  /* 0 matches no call, as calls count from 1. A value above calls has no effect either. */
  const int exitAfter = (plan >> 1) & 7;
  const uint16_t baseCw = GetUint16(s + 96);
  const uint16_t baseMxcsr = GetUint16(s + 98);
  int call;

  /* The first segment has no record to keep, so it ignores bit 5. A later one keeps whatever
     g_record holds, which may come from a standard task or a task-after-task segment. */
  if (first || !(plan & 0x20)) {
    int i;
    FillJunk(s[102], plan & 0x40);
    PutInt32(kOffMethodCode, GetInt32(s + 0));
    PutInt32(kOffInnerStepLimit, GetInt32(s + 8));
    PutInt32(kOffHistoryDepth, GetInt32(s + 12));
    memcpy(g_record + kOffCurvature, s + 16, kExtendedBytes);
    memcpy(g_record + kOffForcing, s + 26, kExtendedBytes);
    for (i = 1; i <= 7; ++i) memcpy(g_record + kOffPoints + 16 * i + 8, s + 36 + 8 * (i - 1), 8);
  }
  PutInt32(kOffIterationCount, GetInt32(s + 4));
  memcpy(g_record + kOffMessage, s + 92, 4);

  for (call = 1; call <= calls; ++call) {
    uint16_t cw = baseCw;
    uint32_t mxcsr = baseMxcsr;
    if (plan & 0x80) {
      cw = (uint16_t)(cw ^ (call * 0x2F1Du));
      /* The cast keeps the value within 16 bits, as LoadEnvironment needs. */
      mxcsr = (uint16_t)(mxcsr ^ (call * 0x1B73u));
    }
    CheckedCall(c, library, (plan & 1) && (call % 2) ? library->StartFirst : library->StartNext, cw, mxcsr);
    if (exitAfter == call) CheckedCall(c, library, NULL, cw, mxcsr);
  }
  if (plan & 0x10) {
    const int method = (s[103] & 7) % kHostileStandardMethods;
    /* Runs after the segment's calls, so any state they left in the library shows as a difference
       from the fresh records. */
    CompareStandardTask(c, library, method, &fresh[method]);
  }
}

HostileResult HostileRunInput(const HostileLibrary* library, const StandardRecords* fresh, const uint8_t* data,
                              size_t size) {
  HostileResult result = {0, 0, 0xCBF29CE484222325ull};
  Checker c;
  size_t offset;
  int segment = 0;
  c.result = &result;
  ArmGuards();
  /* Bytes beyond 416 are ignored. An empty input makes no call and returns the starting digest. */
  if (size > kHostileMaxInputBytes) size = kHostileMaxInputBytes;
  for (offset = 0; offset < size; offset += kHostileSegmentBytes, ++segment) {
    uint8_t s[kHostileSegmentBytes];
    size_t n = size - offset < kHostileSegmentBytes ? size - offset : kHostileSegmentBytes;
    /* For 150 bytes the second segment has 46 bytes and 58 zeros. Its byte 103 is then 0, so a
       short segment is always an ordinary one. */
    memset(s, 0, sizeof s);
    memcpy(s, data + offset, n);
    if (s[103] & 0x80)
      RunManyTaskSegment(&c, library, s);
    else
      RunSegment(&c, library, fresh, s, segment == 0);
  }
  return result;
}
