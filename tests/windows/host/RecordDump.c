/*
 * The record dump host's logic, shared by the Windows and the Linux loader.
 *
 * It keeps one task record, as a host program does, and reuses it from task
 * to task; after every call it prints the bytes the library writes:
 *
 *   13 IterateComplete, 16..19 IterationCount, 20 StopFlag,
 *   64..73 Functional, 80..89 ErrorNorm, 108..111 PointCount,
 *   144..255 the X and Y of points 1..7, and the message the field at 1744
 *   points at (its reference count, its length and its text; the address
 *   itself differs from process to process and is not printed).
 *
 * Numbers are printed as their bytes in record order, never through the C
 * runtime's floating-point formatting, which differs between runtimes.
 *
 * Besides printing, the host checks what a host relies on and the output
 * cannot show: no byte outside those fields changes, the message string is
 * well formed, the x87 and SSE environments are as they were before the
 * call with the x87 register stack empty, and a call made under a host's
 * 53-bit x87 precision with unmasked exceptions (or under flush-to-zero
 * SSE settings) writes the same records as a call under the defaults.
 */
#include "RecordDump.h"

#include <stdint.h>
#include <string.h>

enum {
  kRecordBytes = 1748,
  kMethodCode = 4,
  kIterateComplete = 13,
  kIterationCount = 16,
  kStopFlag = 20,
  kInnerStepLimit = 24,
  kCurvatureConstant = 32,
  kForcingLimit = 48,
  kHistoryDepth = 60,
  kFunctional = 64,
  kErrorNorm = 80,
  kPointCount = 108,
  kPoints = 128,
  kMessage = 1744,
  kExtendedBytes = 10,
  kLineBytes = 4096,
  kMaxMessageLength = 1024,
  kMaxCalls = 40,
  kDefaultInnerSteps = 10,
  kDefaultHistory = 5
};

/* x87 control word of a host that runs 53-bit precision with every
   exception unmasked: PC = 10, RC = 00, mask bits 0..5 clear. */
static const uint16_t kHostileControlWord = 0x0240;
/* MXCSR of a host with flush-to-zero and denormals-are-zero set and every
   SSE exception unmasked. */
static const uint32_t kHostileMxcsr = 0x8040;

/* ---- the floating-point environment around a call -------------------- */

typedef struct X87Environment {
  uint16_t control, unused0, status, unused1, tags, unused2;
  uint32_t rest[4];
} X87Environment;

static uint16_t ReadControlWord(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
static void LoadControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
static uint32_t ReadMxcsr(void) {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
static void LoadMxcsr(uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }
/* The tag word: 0xFFFF when the x87 register stack is empty. fnstenv masks
   every exception, so the environment is loaded back at once. */
static uint16_t ReadTagWord(void) {
  X87Environment env;
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env) : : "memory");
  return env.tags;
}
static uint16_t ReadStatusWord(void) {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

typedef enum CallMode { kDefaultEnvironment, kHostileX87, kHostileSse } CallMode;

/* ---- the record -------------------------------------------------------- */

typedef struct Host {
  const HostLibrary* library;
  FILE* out;
  int faults;
  union {
    TaskRecord record;
    unsigned char bytes[kRecordBytes];
  } r;
} Host;

static int LibraryWrites(int offset) {
  return offset == kIterateComplete || (offset >= kIterationCount && offset < kIterationCount + 4) ||
         offset == kStopFlag || (offset >= kFunctional && offset < kFunctional + kExtendedBytes) ||
         (offset >= kErrorNorm && offset < kErrorNorm + kExtendedBytes) ||
         (offset >= kPointCount && offset < kPointCount + 4) ||
         (offset >= kPoints + 16 && offset < kPoints + 16 * 8) || (offset >= kMessage && offset < kMessage + 4);
}

static int32_t GetInt32(const unsigned char* at) {
  int32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}
static void SetInt32(unsigned char* at, int32_t v) { memcpy(at, &v, sizeof v); }

/* The 10 bytes of an x87 extended real from its significand and its sign
   and exponent, so that NaN and infinity need no arithmetic. */
typedef struct Extended {
  unsigned char bytes[kExtendedBytes];
} Extended;

static Extended ExtendedBits(uint64_t significand, uint16_t signAndExponent) {
  Extended e;
  int i;
  for (i = 0; i < 8; ++i) e.bytes[i] = (unsigned char)(significand >> (8 * i));
  e.bytes[8] = (unsigned char)(signAndExponent & 0xFF);
  e.bytes[9] = (unsigned char)(signAndExponent >> 8);
  return e;
}
static Extended ExtendedOf(long double value) {
  Extended e;
  memcpy(e.bytes, &value, kExtendedBytes);
  return e;
}

/* A record as a host that never initialised its memory would pass it:
   every byte holds a pattern, the message field a stale value. */
static void FillFreshRecord(Host* host) {
  int i;
  for (i = 0; i < kRecordBytes; ++i) host->r.bytes[i] = (unsigned char)(0xA5 ^ (i * 29));
  SetInt32(host->r.bytes + kMessage, (int32_t)0x5EA1BEEF);
}

/* ---- one call ---------------------------------------------------------- */

static int Append(char* line, int used, const char* text) {
  const size_t length = strlen(text);
  if (used + (int)length >= kLineBytes) return used;
  memcpy(line + used, text, length + 1);
  return used + (int)length;
}

static int AppendHex(char* line, int used, const unsigned char* bytes, int count) {
  static const char digits[] = "0123456789abcdef";
  int i;
  for (i = 0; i < count && used + 2 < kLineBytes; ++i) {
    line[used++] = digits[bytes[i] >> 4];
    line[used++] = digits[bytes[i] & 15];
  }
  line[used] = '\0';
  return used;
}

static int AppendInt(char* line, int used, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  return Append(line, used, text);
}

/* The message the record's field points at: reference count, length, text. */
static int AppendMessage(Host* host, char* line, int used) {
  const uint32_t address = (uint32_t)GetInt32(host->r.bytes + kMessage);
  const unsigned char* text;
  int32_t references, length, i;
  if (address == 0) return Append(line, used, " msg=0");
  text = (const unsigned char*)(uintptr_t)address;
  references = GetInt32(text - 8);
  length = GetInt32(text - 4);
  used = Append(line, used, " msg=[refs ");
  used = AppendInt(line, used, references);
  used = Append(line, used, " len ");
  used = AppendInt(line, used, length);
  used = Append(line, used, "] \"");
  if (length <= 0 || length > kMaxMessageLength) {
    ++host->faults;
    return Append(line, used, "<bad length>\"");
  }
  for (i = 0; i < length; ++i) {
    char c[8];
    if (text[i] == 0) ++host->faults; /* a zero byte inside the text */
    if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != '"' && text[i] != '\\') {
      c[0] = (char)text[i];
      c[1] = '\0';
    } else {
      snprintf(c, sizeof c, "\\x%02x", text[i]);
    }
    used = Append(line, used, c);
  }
  if (text[length] != 0) {
    ++host->faults;
    used = Append(line, used, "<no terminating zero>");
  }
  if (references < 1) ++host->faults; /* the record holds a reference */
  return Append(line, used, "\"");
}

/* The bytes of the record that the library writes, as one line. */
static void FormatRecord(Host* host, char* line) {
  const unsigned char* b = host->r.bytes;
  int used = 0, i;
  line[0] = '\0';
  used = Append(line, used, "done=");
  used = AppendHex(line, used, b + kIterateComplete, 1);
  used = Append(line, used, " it=");
  used = AppendInt(line, used, GetInt32(b + kIterationCount));
  used = Append(line, used, " stop=");
  used = AppendHex(line, used, b + kStopFlag, 1);
  used = Append(line, used, " pts=");
  used = AppendInt(line, used, GetInt32(b + kPointCount));
  used = Append(line, used, " F=");
  used = AppendHex(line, used, b + kFunctional, kExtendedBytes);
  used = Append(line, used, " E=");
  used = AppendHex(line, used, b + kErrorNorm, kExtendedBytes);
  used = Append(line, used, " P=");
  for (i = 1; i <= 7; ++i) {
    if (i > 1) used = Append(line, used, ",");
    used = AppendHex(line, used, b + kPoints + 16 * i, 8);
    used = Append(line, used, ":");
    used = AppendHex(line, used, b + kPoints + 16 * i + 8, 8);
  }
  AppendMessage(host, line, used);
}

static void Fault(Host* host, const char* what) {
  ++host->faults;
  fprintf(host->out, "FAULT: %s\n", what);
}

/* Calls StartFirst or StartNext under the given floating-point environment
   and checks the record and the environment afterwards. */
static void Call(Host* host, int first, CallMode mode) {
  unsigned char before[kRecordBytes];
  const uint16_t hostControl = ReadControlWord();
  const uint32_t hostMxcsr = ReadMxcsr();
  const uint16_t callControl = mode == kHostileX87 ? kHostileControlWord : hostControl;
  const uint32_t callMxcsr = mode == kHostileSse ? kHostileMxcsr : hostMxcsr;
  uint16_t controlAfter, tagsAfter, statusAfter;
  uint32_t mxcsrAfter;
  int i;

  memcpy(before, host->r.bytes, kRecordBytes);
  LoadMxcsr(callMxcsr);
  LoadControlWord(callControl);
  if (first)
    host->library->StartFirst(&host->r.record);
  else
    host->library->StartNext(&host->r.record);
  controlAfter = ReadControlWord();
  statusAfter = ReadStatusWord();
  tagsAfter = ReadTagWord();
  mxcsrAfter = ReadMxcsr();
  LoadControlWord(hostControl);
  LoadMxcsr(hostMxcsr);

  if (controlAfter != callControl) Fault(host, "the x87 control word was not restored");
  if ((statusAfter & 0x3F) != 0) Fault(host, "x87 exception flags were left raised");
  if (tagsAfter != 0xFFFF) Fault(host, "the x87 register stack was not left empty");
  if (mxcsrAfter != callMxcsr) Fault(host, "MXCSR was not restored");
  for (i = 0; i < kRecordBytes; ++i) {
    if (!LibraryWrites(i) && host->r.bytes[i] != before[i]) {
      char what[64];
      snprintf(what, sizeof what, "record byte %d was written", i);
      Fault(host, what);
    }
  }
}

/* ---- tasks ------------------------------------------------------------- */

typedef struct TaskSpec {
  const char* name;
  int32_t method;
  int32_t innerSteps;
  int32_t history;
  Extended curvature;
  Extended forcing;
  const double* curve;
  int startWithNext; /* start the task through StartNext */
  int freshRecord;   /* a new, uninitialised record instead of the host's old one */
  int calls;         /* calls at most */
} TaskSpec;

static const double kVariedCurve[7] = {100, 150, 170, 120, 60, 90, 140};
/* Rough channels whose flow fails at the first solve: at 3.333 km and at
   18.333 km. */
static const double kRoughCurve[7] = {350, 350, 350, 350, 350, 350, 350};
static const double kRoughDownstreamCurve[7] = {100, 100, 100, 100, 100, 756, 756};

static TaskSpec Task(const char* name, int32_t method) {
  TaskSpec t;
  t.name = name;
  t.method = method;
  t.innerSteps = kDefaultInnerSteps;
  t.history = kDefaultHistory;
  t.curvature = ExtendedOf(0.9L);
  t.forcing = ExtendedOf(0.5L);
  t.curve = kVariedCurve;
  t.startWithNext = 0;
  t.freshRecord = 0;
  t.calls = kMaxCalls;
  return t;
}

static void PrintTaskHeader(Host* host, int number, const TaskSpec* t) {
  char line[kLineBytes];
  int used = 0, i;
  line[0] = '\0';
  used = Append(line, used, " method=");
  used = AppendInt(line, used, t->method);
  used = Append(line, used, " inner=");
  used = AppendInt(line, used, t->innerSteps);
  used = Append(line, used, " history=");
  used = AppendInt(line, used, t->history);
  used = Append(line, used, " c2=");
  used = AppendHex(line, used, t->curvature.bytes, kExtendedBytes);
  used = Append(line, used, " forcing=");
  used = AppendHex(line, used, t->forcing.bytes, kExtendedBytes);
  used = Append(line, used, " Y=");
  for (i = 0; i < 7; ++i) {
    const unsigned char* y = (const unsigned char*)&t->curve[i];
    if (i > 0) used = Append(line, used, ",");
    used = AppendHex(line, used, y, 8);
  }
  if (t->startWithNext) used = Append(line, used, " via StartNext");
  if (t->freshRecord) used = Append(line, used, " fresh record");
  fprintf(host->out, "task %d %s:%s\n", number, t->name, line);
}

/* Sets the task's inputs into the record and asks for a new task. */
static void SetInputs(Host* host, const TaskSpec* t) {
  unsigned char* b = host->r.bytes;
  int i;
  if (t->freshRecord) FillFreshRecord(host);
  SetInt32(b + kMethodCode, t->method);
  SetInt32(b + kInnerStepLimit, t->innerSteps);
  memcpy(b + kCurvatureConstant, t->curvature.bytes, kExtendedBytes);
  memcpy(b + kForcingLimit, t->forcing.bytes, kExtendedBytes);
  SetInt32(b + kHistoryDepth, t->history);
  for (i = 0; i < 7; ++i) memcpy(b + kPoints + 16 * (i + 1) + 8, &t->curve[i], 8);
  SetInt32(b + kIterationCount, 0);
}

/* Calls until the stop flag is set or the call limit is reached, printing
   every record; a stopped task gets one more call, which must only write
   the record back. lines, when given, receives each record line. */
static int Drive(Host* host, int number, int firstCall, int calls, int startWithNext, CallMode mode,
                 char (*lines)[kLineBytes]) {
  int call, extra = 0;
  for (call = firstCall; call < firstCall + calls; ++call) {
    char line[kLineBytes];
    const int first = call == 1 && !startWithNext;
    Call(host, first, mode);
    FormatRecord(host, line);
    fprintf(host->out, "task %d call %d %s: %s\n", number, call, first ? "StartFirst" : "StartNext", line);
    if (lines) memcpy(lines[call - firstCall], line, kLineBytes);
    if (host->r.bytes[kStopFlag] != 0) {
      if (extra++ == 1) return call;
    }
  }
  return call - 1;
}

static int RunTask(Host* host, int number, const TaskSpec* t) {
  PrintTaskHeader(host, number, t);
  SetInputs(host, t);
  return Drive(host, number, 1, t->calls, t->startWithNext, kDefaultEnvironment, NULL);
}

static void CallExitTask(Host* host, int number) {
  host->library->ExitTask();
  fprintf(host->out, "task %d ExitTask\n", number);
}

/* The same task run twice, once under the defaults and once with every call
   made under a host's floating-point environment: the records must agree.
   Uses the task numbers number and number + 1. */
static void RunUnderHostEnvironment(Host* host, int number, CallMode mode, const char* name) {
  enum { kCalls = 12 };
  static char plain[kCalls][kLineBytes], hostile[kCalls][kLineBytes];
  TaskSpec t = Task("method 1, default environment", 1);
  int calls, hostileCalls, i;
  memset(plain, 0, sizeof plain);
  memset(hostile, 0, sizeof hostile);
  PrintTaskHeader(host, number, &t);
  SetInputs(host, &t);
  calls = Drive(host, number, 1, kCalls, 0, kDefaultEnvironment, plain);
  t.name = name;
  PrintTaskHeader(host, number + 1, &t);
  SetInputs(host, &t);
  hostileCalls = Drive(host, number + 1, 1, kCalls, 0, mode, hostile);
  if (calls != hostileCalls) Fault(host, "the host's environment changed the number of calls");
  for (i = 0; i < calls && i < hostileCalls; ++i)
    if (strcmp(plain[i], hostile[i]) != 0) Fault(host, "the host's environment changed a record");
}

int RunRecordDump(const HostLibrary* library, FILE* out) {
  static Host host;
  int n = 0;
  TaskSpec t;
  int32_t method;

  memset(&host, 0, sizeof host);
  host.library = library;
  host.out = out;
  FillFreshRecord(&host);

  /* Every method code with the default parameters, and the codes that have
     no method step. */
  for (method = 0; method <= 7; ++method) {
    t = Task("method code", method);
    t.freshRecord = method == 0;
    RunTask(&host, ++n, &t);
  }
  t = Task("method code", -1);
  RunTask(&host, ++n, &t);

  /* Method 2's history depth. */
  t = Task("history depth", 2);
  t.history = 0;
  RunTask(&host, ++n, &t);
  t.history = -5;
  RunTask(&host, ++n, &t);
  t.history = 2147483647;
  RunTask(&host, ++n, &t);
  t.history = 1;
  t.startWithNext = 1;
  RunTask(&host, ++n, &t);

  /* Method 6's bound on its inner steps. Without a usable host limit each
     iteration runs to the library's own bound of inner steps: a few calls show it. */
  t = Task("inner step limit", 6);
  t.calls = 3;
  t.innerSteps = 0;
  RunTask(&host, ++n, &t);
  t.innerSteps = 1;
  RunTask(&host, ++n, &t);
  t.innerSteps = 2147483647;
  RunTask(&host, ++n, &t);
  t.innerSteps = -3;
  RunTask(&host, ++n, &t);

  /* Method 3's forcing limit. */
  t = Task("forcing limit", 3);
  t.forcing = ExtendedOf(0.0L);
  RunTask(&host, ++n, &t);
  t.forcing = ExtendedOf(-1.0L);
  RunTask(&host, ++n, &t);

  /* A curvature constant that is not a number or infinite, in both line
     searches. */
  t = Task("curvature constant NaN", 0);
  t.curvature = ExtendedBits(0xC000000000000000u, 0x7FFF);
  RunTask(&host, ++n, &t);
  t.method = 2;
  RunTask(&host, ++n, &t);
  t = Task("curvature constant +inf", 0);
  t.curvature = ExtendedBits(0x8000000000000000u, 0x7FFF);
  RunTask(&host, ++n, &t);
  t.method = 2;
  RunTask(&host, ++n, &t);
  t = Task("curvature constant -inf", 1);
  t.curvature = ExtendedBits(0x8000000000000000u, 0xFFFF);
  RunTask(&host, ++n, &t);

  /* Channels so rough that the flow fails: the negative-depth message,
     which the following tasks keep until another message replaces it. */
  t = Task("rough channel", 0);
  t.curve = kRoughCurve;
  RunTask(&host, ++n, &t);
  t.curve = kRoughDownstreamCurve;
  t.method = 2;
  RunTask(&host, ++n, &t);
  /* A stopped task stays stopped after ExitTask and a continuing call. */
  CallExitTask(&host, n);
  Drive(&host, n, 100, 2, 1, kDefaultEnvironment, NULL);
  t = Task("after a failure", 4);
  RunTask(&host, ++n, &t);

  /* ExitTask in the middle of a task: the next continuing call starts again
     from the roughness reached, the one after it goes on from there. */
  t = Task("before ExitTask", 1);
  PrintTaskHeader(&host, ++n, &t);
  SetInputs(&host, &t);
  Drive(&host, n, 1, 6, 0, kDefaultEnvironment, NULL);
  CallExitTask(&host, n);
  Drive(&host, n, 100, 8, 1, kDefaultEnvironment, NULL);
  CallExitTask(&host, n);
  CallExitTask(&host, n);
  Drive(&host, n, 200, 3, 1, kDefaultEnvironment, NULL);
  /* A new task after ExitTask. */
  CallExitTask(&host, n);
  t = Task("new task after ExitTask", 5);
  RunTask(&host, ++n, &t);

  /* The host's floating-point environment does not reach the task. */
  RunUnderHostEnvironment(&host, n + 1, kHostileX87, "method 1, x87 53-bit precision, exceptions unmasked");
  n += 2;
  RunUnderHostEnvironment(&host, n + 1, kHostileSse, "method 1, SSE flush-to-zero, exceptions unmasked");
  n += 2;

  fprintf(out, "faults: %d\n", host.faults);
  return host.faults;
}

int RunNegativeDepthMessage(const HostLibrary* library, FILE* out) {
  static Host host;
  TaskSpec t = Task("rough channel", 0);
  char line[kLineBytes];
  memset(&host, 0, sizeof host);
  host.library = library;
  host.out = out;
  FillFreshRecord(&host);
  t.curve = kRoughCurve;
  SetInputs(&host, &t);
  Call(&host, 1, kDefaultEnvironment);
  FormatRecord(&host, line);
  fprintf(out, "%s\n", strstr(line, "msg=") ? strstr(line, "msg=") : line);
  return host.faults;
}
