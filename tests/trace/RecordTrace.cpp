// Record traces: every record a host sees, for a fixed table of tasks that
// covers every method code, failing and non-finite curves, and parameter sets
// that reach every message. Each case runs in a child process of its own that
// loads the library afresh, so one case cannot change another.
//
// For each case the program prints one line, "<case> <sha256>", where the
// hash covers, call after call, the whole record (1748 bytes, the message
// field's address zeroed since addresses differ from run to run) followed by
// the message text. A change to the library that keeps these hashes keeps
// every record a host sees.
//
//   record_trace LIBRARY [FILTER]   prints the hashes of the cases whose name
//                                   contains FILTER (all cases without it)
//   record_trace LIBRARY --dump CASE  prints that case's trace as text
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Sha256.h"
#include "tarvesk/TaskRecord.h"

namespace {

using Curve = std::array<double, 7>;

struct Parameters {
  const char* name;
  long double curvature;
  long double forcing;
  std::int32_t history;
  std::int32_t innerSteps;
};

// One task: a record started with these inputs, then up to `calls` calls.
// `exitAfter` > 0 calls ExitTask after that many calls and goes on.
struct Task {
  std::int32_t method;
  Curve curve;
  Parameters parameters;
  int calls;
  int exitAfter = 0;
};

// A case: one or more tasks run one after another in the same loaded library.
struct Case {
  std::string name;
  std::vector<Task> tasks;
};

struct NamedCurve {
  const char* name;
  Curve values;
};

const NamedCurve kCurves[] = {
    {"varied", {100, 150, 170, 120, 60, 90, 140}},
    {"uniform", {100, 100, 100, 100, 100, 100, 100}},
    {"rising", {50, 70, 90, 110, 130, 150, 170}},
    {"too-rough", {600, 600, 600, 600, 600, 600, 600}},
    {"adjoint-nan", {53.5, 268.91, 268.91, 268.91, 157.2, 240.56, 240.64}},
    {"low", {60, 110, 150, 120, 80, 100, 140}},
    {"high", {120, 180, 220, 160, 90, 140, 200}},
    {"guess", {178, 178, 178, 178, 178, 178, 178}},
};

const Parameters kDefault{"default", 0.9L, 0.5L, 5, 10};
const Parameters kParameterSets[] = {
    kDefault,
    {"loose", 0.1L, 0.1L, 1, 2},
    {"mid", 0.5L, 0.9L, 20, 50},
    {"history0", 0.9L, 0.5L, 0, 10},
    {"history-1", 0.9L, 0.5L, -1, 10},
    {"history-7", 0.9L, 0.5L, -7, 10},
    {"history-huge", 0.9L, 0.5L, 70000, 10},
    {"curvature0", 0.0L, 0.5L, 5, 10},
    {"curvature1", 1.0L, 0.5L, 5, 10},
    {"forcing0", 0.9L, 0.0L, 5, 10},
    {"forcing2", 0.9L, 2.0L, 5, 10},
    {"curvature-neg", -1.0L, 0.5L, 5, 10},
    {"curvature-huge", 1e30L, 0.5L, 5, 10},
    {"forcing-neg", 0.9L, -1.0L, 5, 10},
    {"inner1", 0.9L, 0.5L, 5, 1},
    {"inner1001", 0.9L, 0.5L, 5, 1001},
};
// Inner step limits outside 2..1001 make every call of method 6 run to the
// library's own cap: these run for a few calls only.
const Parameters kSlowParameterSets[] = {
    {"inner0", 0.9L, 0.5L, 5, 0},
    {"inner-5", 0.9L, 0.5L, 5, -5},
    {"inner5000", 0.9L, 0.5L, 5, 5000},
};

constexpr int kCallLimit = 250;

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  const int methods[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int m : methods) {
    for (const NamedCurve& c : kCurves) {
      cases.push_back({"m" + std::to_string(m) + "/" + c.name + "/default", {{m, c.values, kDefault, kCallLimit}}});
    }
    for (const Parameters& p : kParameterSets) {
      if (&p == &kParameterSets[0]) continue;
      cases.push_back({"m" + std::to_string(m) + "/varied/" + p.name, {{m, kCurves[0].values, p, kCallLimit}}});
    }
  }
  for (const Parameters& p : kSlowParameterSets) {
    cases.push_back({std::string("m6/varied/") + p.name, {{6, kCurves[0].values, p, 4}}});
  }
  // ExitTask mid-task: the reached roughness becomes the reference.
  for (int m : {0, 2, 3, 6}) {
    cases.push_back({"exit/m" + std::to_string(m), {{m, kCurves[0].values, kDefault, 40, 6}}});
  }
  // Inputs a hostile host may pass.
  const double nan = __builtin_nan("");
  const double inf = __builtin_inf();
  cases.push_back({"hostile/nan-curve", {{1, {100, nan, 170, 120, 60, 90, 140}, kDefault, 30}}});
  cases.push_back({"hostile/inf-curve", {{2, {100, 150, inf, 120, 60, 90, 140}, kDefault, 30}}});
  cases.push_back({"hostile/negative-curve", {{0, {-100, 150, 170, 120, 60, 90, -140}, kDefault, 30}}});
  cases.push_back({"hostile/nan-curvature", {{0, kCurves[0].values, {"", __builtin_nanl(""), 0.5L, 5, 10}, 30}}});
  cases.push_back({"hostile/inf-forcing", {{3, kCurves[0].values, {"", 0.9L, __builtin_infl(), 5, 10}, 30}}});
  // Task after task in one loaded library.
  const Task m6Low{6, kCurves[5].values, kDefault, 6};
  const Task failing{1, kCurves[3].values, kDefault, 10};
  const Task adjointNan{4, kCurves[4].values, kDefault, 40};
  for (int m : {0, 1, 2, 3, 4, 5, 6}) {
    const Task second{m, kCurves[6].values, kDefault, kCallLimit};
    cases.push_back({"after-m6/m" + std::to_string(m), {m6Low, second}});
    cases.push_back({"after-failure/m" + std::to_string(m), {failing, second}});
    cases.push_back({"after-nan/m" + std::to_string(m), {adjointNan, second}});
  }
  // The limits on either side of the usable inner step limits, and method
  // codes at the ends of their range; a task after an invalid code.
  cases.push_back({"m6/varied/inner1002", {{6, kCurves[0].values, {"", 0.9L, 0.5L, 5, 1002}, 4}}});
  cases.push_back({"m6/varied/inner-min", {{6, kCurves[0].values, {"", 0.9L, 0.5L, 5, INT32_MIN}, 4}}});
  cases.push_back({"hostile/method-min", {{INT32_MIN, kCurves[0].values, kDefault, 30}}});
  cases.push_back({"hostile/method-max", {{INT32_MAX, kCurves[0].values, kDefault, 30}}});
  cases.push_back({"after-m7/m1", {{7, kCurves[0].values, kDefault, 5}, {1, kCurves[6].values, kDefault, kCallLimit}}});
  // A reference whose flow fails, and an initial guess that fails on the
  // depths left (at another node; at node 0; with a misfit that is no
  // number): the task shows the reference's failure.
  cases.push_back({"first-failure/other-node", {{1, {-24, 266, 52, 307, -66, 603, 743}, kDefault, 5}}});
  cases.push_back({"first-failure/node0", {{1, {525, 557, 669, 678, 191, 599, 559}, kDefault, 5}}});
  cases.push_back({"first-failure/misfit", {{1, {-89, 508, 697, -57, 543, 317, 553}, kDefault, 5}}});
  return cases;
}

std::uint32_t MessageField(const TaskRecord& r) {
  std::uint32_t address;
  std::memcpy(&address, reinterpret_cast<const std::uint8_t*>(&r) + 1744, 4);
  return address;
}

std::string MessageOf(const TaskRecord& r) {
  const std::uint32_t address = MessageField(r);
  if (address == 0) return std::string();
  const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
  std::int32_t length;
  std::memcpy(&length, text - 4, sizeof length);
  return std::string(text, static_cast<std::size_t>(length));
}

struct Library {
  void* handle;
  TarveskStartFunction startFirst;
  TarveskStartFunction startNext;
  TarveskExitFunction exitTask;
};

Library Load(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    _exit(2);
  }
  return {handle, reinterpret_cast<TarveskStartFunction>(dlsym(handle, "StartFirst")),
          reinterpret_cast<TarveskStartFunction>(dlsym(handle, "StartNext")),
          reinterpret_cast<TarveskExitFunction>(dlsym(handle, "ExitTask"))};
}

// Feeds one call's record into the hash (and, when dumping, prints it).
void Absorb(Sha256& hash, const TaskRecord& r, bool dump, int task, int call) {
  std::uint8_t bytes[sizeof(TaskRecord)];
  std::memcpy(bytes, &r, sizeof bytes);
  std::memset(bytes + 1744, 0, 4);
  const std::string message = MessageOf(r);
  hash.Update(bytes, sizeof bytes);
  const std::uint32_t length = static_cast<std::uint32_t>(message.size());
  hash.Update(&length, sizeof length);
  hash.Update(message.data(), message.size());
  if (dump) {
    long double functional = 0, error = 0;
    std::memcpy(&functional, &r.Functional, 10);
    std::memcpy(&error, &r.ErrorNorm, 10);
    std::printf("%d %d count=%" PRId32 " stop=%u complete=%u J=%.21Lg E=%.21Lg Y=", task, call, r.IterationCount,
                r.StopFlag, r.IterateComplete, functional, error);
    for (int i = 1; i <= 7; ++i) std::printf("%s%.17g", i > 1 ? "," : "", r.Points[i].Y);
    std::printf(" message=\"%s\"\n", message.c_str());
  }
}

TaskRecord StartRecord(const Task& t) {
  TaskRecord r;
  std::memset(&r, 0, sizeof r);
  r.MethodCode = t.method;
  r.InnerStepLimit = t.parameters.innerSteps;
  r.HistoryDepth = t.parameters.history;
  std::memcpy(r.CurvatureConstant, &t.parameters.curvature, 10);
  std::memcpy(r.ForcingLimit, &t.parameters.forcing, 10);
  for (int i = 1; i <= 7; ++i) r.Points[i].Y = t.curve[i - 1];
  return r;
}

// Runs a case in this process and returns its hash.
std::string RunCase(const char* libraryPath, const Case& c, bool dump) {
  Library lib = Load(libraryPath);
  Sha256 hash;
  int taskIndex = 0;
  for (const Task& t : c.tasks) {
    TaskRecord r = StartRecord(t);
    // A stopped task is called twice more: the write-back of a stopped task
    // must keep giving the same record.
    int afterStop = 0;
    for (int call = 1; call <= t.calls && afterStop < 2; ++call) {
      (call % 2 ? lib.startFirst : lib.startNext)(&r);
      Absorb(hash, r, dump, taskIndex, call);
      if (r.StopFlag) ++afterStop;
      if (t.exitAfter > 0 && call == t.exitAfter) lib.exitTask();
    }
    ++taskIndex;
  }
  dlclose(lib.handle);
  return hash.HexDigest();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: record_trace LIBRARY [FILTER | --dump CASE]\n");
    return 2;
  }
  const char* library = argv[1];
  const std::vector<Case> cases = AllCases();
  if (argc >= 4 && std::strcmp(argv[2], "--dump") == 0) {
    for (const Case& c : cases) {
      if (c.name == argv[3]) {
        std::printf("%s %s\n", c.name.c_str(), RunCase(library, c, true).c_str());
        return 0;
      }
    }
    std::fprintf(stderr, "no case %s\n", argv[3]);
    return 2;
  }
  const char* filter = argc >= 3 ? argv[2] : "";

  // Each case in a child of its own; the children write their line through a
  // pipe, and the lines are printed in the table's order.
  const long workers = sysconf(_SC_NPROCESSORS_ONLN) > 0 ? sysconf(_SC_NPROCESSORS_ONLN) : 1;
  struct Running {
    pid_t pid;
    int fd;
    std::size_t index;
  };
  std::vector<std::string> lines(cases.size());
  std::vector<Running> running;
  std::size_t next = 0;
  int failures = 0;
  auto reap = [&](const Running& w) {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(w.fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(w.fd);
    int status = 0;
    waitpid(w.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
      out = "FAILED (status " + std::to_string(status) + ")";
      ++failures;
    }
    lines[w.index] = cases[w.index].name + " " + out;
  };
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && static_cast<long>(running.size()) < workers) {
      const std::size_t i = next++;
      if (cases[i].name.find(filter) == std::string::npos) continue;
      int fds[2];
      if (pipe(fds) != 0) return 2;
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        const std::string digest = RunCase(library, cases[i], false);
        if (write(fds[1], digest.data(), digest.size()) < 0) _exit(3);
        _exit(0);
      }
      close(fds[1]);
      running.push_back({pid, fds[0], i});
    }
    if (running.empty()) break;
    reap(running.front());
    running.erase(running.begin());
  }
  for (const std::string& line : lines) {
    if (!line.empty()) std::printf("%s\n", line.c_str());
  }
  return failures == 0 ? 0 : 1;
}
