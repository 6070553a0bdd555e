// The tarvesk host program, run as a user runs it: its output is compared
// with what the library writes into a record when a test drives it itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SolveCosts.h"
#include "Units2/flow/AdjointSolver.h"
#include "Units2/flow/FlowSolver.h"
#include "support/LibraryHost.h"
#include "support/TaskFixture.h"

namespace tarvesk::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::array<double, 7> kDefault = {100, 150, 170, 120, 60, 90, 140};
constexpr std::array<double, 7> kRising = {50, 70, 90, 110, 130, 150, 170};
constexpr std::array<double, 7> kTooRough = {600, 600, 600, 600, 600, 600, 600};
constexpr const char* kNegativeDepth = "Error! The depth of water is negative at x=";

struct Output {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of the test's own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvesk-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs the host with the arguments, stdout and stderr captured apart.
Output RunHost(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string outPath = dir.Path() + "/out", errPath = dir.Path() + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    std::string program = TARVESK_HOST_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Output r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(text)) objects.push_back(Json::parse(line));
  return objects;
}

template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// run --json: one object per call, then {"result": ...}.
struct RunJsonOutput {
  std::vector<Json> calls;
  Json result;
};
RunJsonOutput SplitRun(const std::string& text) {
  RunJsonOutput r;
  r.calls = JsonLines(text);
  if (!r.calls.empty() && r.calls.back().contains("result")) {
    r.result = r.calls.back()["result"];
    r.calls.pop_back();
  }
  return r;
}

long double Extended(const Json& value) { return std::strtold(value.get<std::string>().c_str(), nullptr); }

// ---------------------------------------------------------------------------
// run --json: every object agrees with the record the library wrote.

struct RunCase {
  const char* name;
  std::int32_t method;
  std::vector<std::string> args;
  std::array<double, 7> curve;
  long double curvature = 0.9L, forcing = 0.5L;
  std::int32_t history = 5, inner = 10;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunJson : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunJson, EveryObjectAgreesWithTheRecordOfADirectRun) {
  const RunCase& c = GetParam();
  std::vector<std::string> args = {"run", "--json", "--method", std::to_string(c.method)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Output host = RunHost(args);

  RawRecord start = TaskRecordFor(c.method, c.curve, c.curvature, c.forcing, c.history, c.inner);
  LoadedLibrary lib;
  RawRecord r = start;
  const RunJsonOutput run = SplitRun(host.out);
  const std::vector<Json>& objects = run.calls;
  ASSERT_FALSE(objects.empty()) << host.err;
  std::string finalMessage;
  std::size_t calls = 0;
  for (int call = 1; call <= 5000; ++call) {
    if (call == 1) {
      lib.StartFirst(r);
    } else {
      lib.StartNext(r);
    }
    ++calls;
    ASSERT_LE(calls, objects.size()) << "the host stopped early at call " << call;
    const Json& o = objects[calls - 1];
    SCOPED_TRACE("call " + std::to_string(call));
    EXPECT_EQ(o["call"].get<int>(), call);
    EXPECT_EQ(o["iteration_count"].get<std::int32_t>(), r.Count());
    EXPECT_EQ(Extended(o["functional_extended"]), r.Functional());
    EXPECT_EQ(Extended(o["error_norm_extended"]), r.ErrorNorm());
    EXPECT_EQ(o["functional"].get<double>(), static_cast<double>(r.Functional()));
    EXPECT_EQ(o["error_norm"].get<double>(), static_cast<double>(r.ErrorNorm()));
    EXPECT_EQ(o["stop_flag"].get<int>(), r.Stop());
    EXPECT_EQ(o["iterate_complete"].get<int>(), r.bytes[offset::kIterateComplete]);
    EXPECT_EQ(o["point_count"].get<std::int32_t>(), r.Get<std::int32_t>(offset::kPointCount));
    ASSERT_EQ(o["points"].size(), 7u);
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ(o["points"][i - 1]["x"].get<double>(), r.PointX(i)) << i;
      EXPECT_EQ(o["points"][i - 1]["y"].get<double>(), r.PointY(i)) << i;
    }
    const std::string message = r.Message();
    if (message.empty()) {
      EXPECT_TRUE(o["message"].is_null());
    } else {
      EXPECT_EQ(o["message"].get<std::string>(), message);
    }
    if (r.Stop()) {
      finalMessage = message;
      break;
    }
  }
  EXPECT_EQ(objects.size(), calls) << "the host went on after the stop flag";
  EXPECT_EQ(objects.back()["stop_flag"].get<int>(), 1);
  EXPECT_EQ(host.status, finalMessage.empty() ? 0 : 1) << host.err;

  // The result object says what the last record says.
  const Json& result = run.result;
  ASSERT_TRUE(result.is_object()) << host.out;
  EXPECT_EQ(result["success"].get<bool>(), finalMessage.empty());
  const char* status = finalMessage.empty() ? "converged" : calls == 1 ? "failed_to_start" : "stopped";
  EXPECT_EQ(result["status"].get<std::string>(), status);
  EXPECT_EQ(result["message"].get<std::string>(), finalMessage);
  EXPECT_EQ(result["nit"].get<int>(), r.Count() - 1);
  EXPECT_EQ(result["calls"].get<std::size_t>(), calls);
  // A task that failed to start computed no functional: its record's J is
  // no J of the task.
  if (calls == 1 && !finalMessage.empty()) {
    EXPECT_TRUE(result["fun"].is_null()) << result.dump();
  } else {
    EXPECT_EQ(result["fun"].get<double>(), static_cast<double>(r.Functional()));
  }
  EXPECT_EQ(result["error_norm"].get<double>(), static_cast<double>(r.ErrorNorm()));
  EXPECT_EQ(result["method"]["code"].get<int>(), c.method);
  // Settings as the unit used them: method 6 searches with its own 0.1, the
  // host's request beside it.
  if (c.method == 6) {
    EXPECT_EQ(result["settings"]["curvature"].get<double>(), 0.1);
    EXPECT_EQ(result["settings"]["requested"]["curvature"].get<double>(), static_cast<double>(c.curvature));
  } else {
    EXPECT_EQ(result["settings"]["curvature"].get<double>(), static_cast<double>(c.curvature));
    EXPECT_FALSE(result["settings"].contains("requested")) << result["settings"].dump();
  }
  EXPECT_EQ(result["settings"]["forcing"].get<double>(), static_cast<double>(c.forcing));
  EXPECT_EQ(result["settings"]["history"].get<int>(), c.history);
  EXPECT_EQ(result["settings"]["inner_steps"].get<int>(), c.inner);
  ASSERT_EQ(result["final"]["points"].size(), 7u);
  ASSERT_EQ(result["reference"]["points"].size(), 7u);
  for (int i = 1; i <= 7; ++i) {
    const Json& fin = result["final"]["points"][i - 1];
    const Json& ref = result["reference"]["points"][i - 1];
    EXPECT_EQ(fin["y"].get<double>(), r.PointY(i));
    EXPECT_NEAR(fin["n"].get<double>(), 0.00011236 * r.PointY(i) + 0.015, 1e-15);
    EXPECT_NEAR(fin["x_km"].get<double>(), (i - 1) * 3.33333334, 1e-9);
    EXPECT_EQ(ref["y"].get<double>(), c.curve[i - 1]);
    EXPECT_NEAR(ref["n"].get<double>(), 0.00011236 * c.curve[i - 1] + 0.015, 1e-15);
  }
  EXPECT_GE(result["wall_time"].get<double>(), 0.0);
  EXPECT_FALSE(result["version"].get<std::string>().empty());
  // Cumulative counts per call never fall; the result holds the last.
  ASSERT_TRUE(result["nfev"].is_number()) << result.dump();
  long long previous = 0;
  for (const Json& o : objects) {
    EXPECT_GE(o["nfev"].get<long long>(), previous);
    EXPECT_LE(o["njev"].get<long long>(), o["nfev"].get<long long>());
    previous = o["nfev"].get<long long>();
  }
  EXPECT_EQ(result["nfev"].get<long long>(), objects.back()["nfev"].get<long long>());
  EXPECT_EQ(result["njev"].get<long long>(), objects.back()["njev"].get<long long>());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RunJson,
    ::testing::Values(RunCase{"method0_default_curve", 0, {}, kDefault},
                      RunCase{"method1_named_rising", 1, {"--curve", "rising"}, kRising},
                      RunCase{"method2_history3_curvature05", 2,
                              {"--history", "3", "--curvature", "0.5"}, kDefault, 0.5L, 0.5L, 3, 10},
                      RunCase{"method3_forcing04", 3, {"--forcing", "0.4"}, kDefault, 0.9L, 0.4L},
                      RunCase{"method4_explicit_values", 4, {"--curve", "50,70,90,110,130,150,170"}, kRising},
                      RunCase{"method5_default_curve", 5, {}, kDefault},
                      RunCase{"method6_inner4", 6, {"--inner", "4"}, kDefault, 0.9L, 0.5L, 5, 4},
                      RunCase{"method1_too_rough", 1, {"--curve", "too-rough"}, kTooRough}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The text and CSV tables hold the same numbers as the JSON objects.

TEST(RunText, CallLinesAndFinalTableAgreeWithJson) {
  const Output json = RunHost({"run", "--method", "2", "--json"});
  const Output text = RunHost({"run", "--method", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<Json> objects = SplitRun(json.out).calls;

  const std::regex callLine(R"(^\s*(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+([01])$)");
  const std::regex pointLine(
      R"(^\s*([1-7])\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)$)");
  std::size_t calls = 0;
  std::vector<std::smatch> points;
  const std::vector<std::string> lines = Lines(text.out);
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, callLine)) {
      ASSERT_LT(calls, objects.size());
      const Json& o = objects[calls++];
      EXPECT_EQ(std::stoi(m[1]), o["call"].get<int>());
      EXPECT_EQ(std::stoi(m[2]), o["iteration_count"].get<int>());
      EXPECT_NEAR(std::stod(m[3]), o["functional"].get<double>(), 1e-9 * o["functional"].get<double>());
      EXPECT_NEAR(std::stod(m[4]), o["error_norm"].get<double>(), 1e-9 * o["error_norm"].get<double>());
      EXPECT_EQ(std::stoi(m[5]), o["stop_flag"].get<int>());
    } else if (std::regex_match(line, m, pointLine)) {
      points.push_back(m);
    }
  }
  EXPECT_EQ(calls, objects.size());
  ASSERT_EQ(points.size(), 7u) << text.out;
  const Json& last = objects.back();
  for (int i = 0; i < 7; ++i) {
    const std::smatch& m = points[i];
    EXPECT_EQ(std::stoi(m[1]), i + 1);
    EXPECT_NEAR(std::stod(m[2]), i * 2 * 1.66666667, 1e-3);             // x km
    EXPECT_EQ(std::stod(m[3]), last["points"][i]["x"].get<double>());   // host X
    EXPECT_NEAR(std::stod(m[4]), kDefault[i], 1e-9);                     // reference Y
    EXPECT_NEAR(std::stod(m[5]), last["points"][i]["y"].get<double>(), 1e-4);
    EXPECT_NEAR(std::stod(m[6]), 0.00011236 * kDefault[i] + 0.015, 1e-6);
    EXPECT_NEAR(std::stod(m[7]), 0.00011236 * last["points"][i]["y"].get<double>() + 0.015, 1e-6);
  }
  EXPECT_NE(text.out.find("Result:      converged (success)"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Message:"), std::string::npos);
  const Json result = SplitRun(json.out).result;
  EXPECT_NE(text.out.find(Printf("Iterations:  %d (nit) in %zu calls", result["nit"].get<int>(), objects.size())),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(Printf("Evaluations: %lld flow solves (nfev, besides the one of the observations), %lld adjoint sweeps (njev)",
                              result["nfev"].get<long long>(), result["njev"].get<long long>())),
            std::string::npos)
      << text.out;
}

TEST(RunCsv, RowsHoldTheValuesOfTheJsonObjects) {
  const Output json = RunHost({"run", "--method", "5", "--json"});
  const Output csv = RunHost({"run", "--method", "5", "--csv"});
  ASSERT_EQ(csv.status, json.status);
  const std::vector<Json> objects = SplitRun(json.out).calls;
  const std::vector<std::string> lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), objects.size() + 1);
  EXPECT_EQ(lines[0].rfind("call,iteration_count,nfev,njev,functional [m^2 s],error_norm [s m^(1/6)],stop_flag,"
                           "iterate_complete,point_count,x1 [host units],y1 [host units]",
                           0),
            0u);
  for (std::size_t k = 0; k < objects.size(); ++k) {
    std::vector<std::string> cells;
    std::istringstream row(lines[k + 1]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 23u) << lines[k + 1];
    const Json& o = objects[k];
    EXPECT_EQ(std::stoi(cells[0]), o["call"].get<int>());
    EXPECT_EQ(std::stoi(cells[1]), o["iteration_count"].get<int>());
    EXPECT_EQ(std::stoll(cells[2]), o["nfev"].get<long long>());
    EXPECT_EQ(std::stoll(cells[3]), o["njev"].get<long long>());
    EXPECT_EQ(std::strtold(cells[4].c_str(), nullptr), Extended(o["functional_extended"]));
    EXPECT_EQ(std::strtold(cells[5].c_str(), nullptr), Extended(o["error_norm_extended"]));
    EXPECT_EQ(std::stoi(cells[6]), o["stop_flag"].get<int>());
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(std::stod(cells[9 + 2 * i]), o["points"][i]["x"].get<double>());
      EXPECT_EQ(std::stod(cells[10 + 2 * i]), o["points"][i]["y"].get<double>());
    }
  }
}

// ---------------------------------------------------------------------------
// Failures of the task and the host's own limit.

TEST(FailingTask, ExitsOneWithTheLibraryMessage) {
  const Output text = RunHost({"run", "--curve", "600,600,600,600,600,600,600"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find(std::string("Message:     ") + kNegativeDepth), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Result:      failed_to_start (no success)"), std::string::npos) << text.out;

  const Output json = RunHost({"run", "--json", "--curve", "600,600,600,600,600,600,600"});
  EXPECT_EQ(json.status, 1);
  const std::vector<Json> objects = SplitRun(json.out).calls;
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back()["stop_flag"].get<int>(), 1);
  EXPECT_EQ(objects.back()["message"].get<std::string>().rfind(kNegativeDepth, 0), 0u);
  EXPECT_NE(json.err.find(kNegativeDepth), std::string::npos) << json.err;
}

TEST(CallLimit, ExitsThreeAfterExactlyThatManyCalls) {
  const Output json = RunHost({"run", "--json", "--method", "0", "--max-calls", "4"});
  EXPECT_EQ(json.status, 3);
  const RunJsonOutput run = SplitRun(json.out);
  const std::vector<Json>& objects = run.calls;
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(run.result["status"].get<std::string>(), "call_limit");
  EXPECT_FALSE(run.result["success"].get<bool>());
  EXPECT_EQ(run.result["nit"].get<int>(), 3);
  EXPECT_EQ(objects.back()["stop_flag"].get<int>(), 0);
  EXPECT_EQ(objects.back()["iteration_count"].get<int>(), 4);
  EXPECT_NE(json.err.find("--max-calls"), std::string::npos);

  const Output text = RunHost({"run", "--method", "0", "--max-calls", "4"});
  EXPECT_EQ(text.status, 3);
  EXPECT_NE(text.out.find("Result:      call_limit (no success)"), std::string::npos) << text.out;
}

TEST(LibraryOption, LoadsTheLibraryGivenByPath) {
  TempDir dir;
  const std::string copy = dir.Path() + "/libTaskCopy.so";
  fs::copy_file(TARVESK_LIBRARY_PATH, copy);
  const Output fromCopy = RunHost({"run", "--json", "--method", "1", "--library", copy});
  const Output fromDefault = RunHost({"run", "--json", "--method", "1"});
  EXPECT_EQ(fromCopy.status, 0) << fromCopy.err;
  RunJsonOutput a = SplitRun(fromCopy.out), b = SplitRun(fromDefault.out);
  EXPECT_EQ(a.calls, b.calls);
  a.result.erase("wall_time");
  b.result.erase("wall_time");
  EXPECT_EQ(a.result, b.result);
  const Output text = RunHost({"run", "--method", "1", "--max-calls", "1", "--library", copy});
  EXPECT_NE(text.out.find(copy), std::string::npos);
}

// ---------------------------------------------------------------------------
// Bad arguments: one line on stderr, status 2, nothing on stdout.

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;  // part of the message
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadArguments : public ::testing::TestWithParam<BadCase> {};

// Runs a refused case: status 2, nothing on stdout, one line on stderr
// that mentions what the case names. Returns that line.
std::string RefusedLine(const BadCase& c) {
  const Output r = RunHost(c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = Lines(r.err);
  EXPECT_EQ(lines.size(), 1u) << r.err;
  if (lines.empty()) return std::string();
  EXPECT_EQ(lines[0].rfind("tarvesk: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
  return lines[0];
}

TEST_P(BadArguments, OneLineOnStderrAndStatusTwo) { RefusedLine(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        BadCase{"six_values", {"run", "--curve", "100,150,170,120,60,90"}, "seven"},
        BadCase{"eight_values", {"compare", "--curve", "1,2,3,4,5,6,7,8"}, "got 8"},
        BadCase{"value_not_a_number", {"run", "--curve", "100,150,abc,120,60,90,140"}, "'abc' is not a number"},
        BadCase{"unknown_curve_name", {"run", "--curve", "wavy"}, "wavy"},
        BadCase{"method_not_a_number", {"run", "--method", "two"}, "'two' is not a whole number"},
        BadCase{"method_out_of_range", {"run", "--method", "7"}, "--method"},
        BadCase{"curvature_not_a_number", {"run", "--curvature", "0.9x"}, "--curvature"},
        BadCase{"curvature_out_of_range", {"compare", "--curvature", "1"}, "--curvature"},
        BadCase{"forcing_negative", {"run", "--forcing", "-0.5"}, "--forcing"},
        BadCase{"history_zero", {"run", "--history", "0"}, "--history"},
        BadCase{"inner_not_a_number", {"run", "--inner", "ten"}, "--inner"},
        BadCase{"max_calls_zero", {"run", "--max-calls", "0"}, "--max-calls"},
        BadCase{"missing_library", {"run", "--library", "/nonexistent/libTarvesk.so"}, "/nonexistent/libTarvesk.so"},
        BadCase{"missing_library_named_normalised", {"run", "--library", "/nonexistent/sub/./../libTarvesk.so"},
                "library /nonexistent/libTarvesk.so: "},
        BadCase{"library_not_a_library", {"compare", "--library", "/etc/hostname"}, "/etc/hostname"},
        BadCase{"x_axis_unknown", {"run", "--x-axis", "days"}, "--x-axis"},
        BadCase{"unknown_option", {"run", "--speed", "3"}, "--speed"},
        BadCase{"unknown_command", {"plot"}, "plot"},
        BadCase{"no_command", {}, "subcommand"},
        BadCase{"gradcheck_roughness", {"gradcheck", "--roughness", "rough"}, "--roughness"},
        BadCase{"gradcheck_direction", {"gradcheck", "--direction", "sideways"}, "--direction"},
        // gradcheck writes text or JSON only, and does not offer --csv.
        BadCase{"gradcheck_csv", {"gradcheck", "--csv"}, "unknown option '--csv'"},
        BadCase{"curvature_rounding_to_one",
                {"run", "--curvature", "0.99999999999999999999999"},
                "--curvature: 0.99999999999999999999999 rounds to 1 as an extended real, outside 0 < c < 1"},
        BadCase{"design_seed_negative", {"design", "--seed", "-1"},
                "--seed: '-1' is not a whole number from 0 to 18446744073709551615"},
        BadCase{"design_seed_hexadecimal", {"design", "--seed", "0x10"}, "--seed: '0x10' is not a whole number"},
        BadCase{"design_seed_beyond_64_bits", {"design", "--seed", "18446744073709551616"},
                "--seed: '18446744073709551616' is not"},
        BadCase{"design_noise_beyond_64_bit_reals", {"design", "--noise", "1e999"},
                "--noise: 1e999 is outside 0 <= noise <= 1.7976931348623157e+308"},
        BadCase{"design_prior_weight_negative", {"design", "--prior-weight", "-1"},
                "--prior-weight: -1 is outside 0 <= prior-weight <="}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(BadArguments, CompareWritesNothingWhenItsArgumentsAreBad) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compare", "--out", out, "--curve", "1,2,3"},
        std::vector<std::string>{"compare", "--out", out, "--library", dir.Path() + "/none.so"}}) {
    const Output r = RunHost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(Help, ListsTheCommandsAndExitsZero) {
  const Output r = RunHost({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* command : {"run", "compare", "gradcheck"}) EXPECT_NE(r.out.find(command), std::string::npos);
  const Output run = RunHost({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--max-calls"), std::string::npos);
}

// ---------------------------------------------------------------------------
// compare's plots say what they cannot show.

// The x tick labels of a chart (the text elements of its x axis).
std::vector<std::string> XTickLabels(const std::string& svg) {
  const std::size_t start = svg.find("<g class=\"x-axis\"");
  const std::string axis = svg.substr(start, svg.find("</g>", start) - start);
  std::vector<std::string> labels;
  const std::regex text(R"(<text x="[^"]*" y="[^"]*">([^<]*)</text>)");
  for (std::sregex_iterator it(axis.begin(), axis.end(), text), end; it != end; ++it) labels.push_back((*it)[1]);
  return labels;
}

TEST(ComparePlots, RunsThatFailedToStartAreExplainedOnAnAxisOfWholeIterations) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output r = RunHost({"compare", "--curve", "too-rough", "--out", out});
  ASSERT_EQ(r.status, 1) << r.err;
  for (const char* name : {"error-norm.svg", "functional.svg"}) {
    const std::string svg = ReadFile(out + "/" + name);
    EXPECT_NE(svg.find("<g class=\"message\""), std::string::npos) << name;
    EXPECT_NE(svg.find("Every method failed to start"), std::string::npos) << name;
    EXPECT_NE(svg.find("Error! The depth of water is negative"), std::string::npos) << name;
    EXPECT_EQ(XTickLabels(svg), (std::vector<std::string>{"0", "1"})) << name;
  }
  // J is 0 in a record whose flow failed: the functional plot says why it is empty.
  EXPECT_NE(ReadFile(out + "/functional.svg").find("nothing to draw on a log scale"), std::string::npos);
}

TEST(ComparePlots, ARunThatStartedHasNoMessageAndTheRoughnessPlotShowsTheInitialGuess) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output r = RunHost({"compare", "--methods", "1", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out + "/error-norm.svg").find("<g class=\"message\""), std::string::npos);
  for (const std::string& label : XTickLabels(ReadFile(out + "/error-norm.svg"))) {
    EXPECT_EQ(label.find('.'), std::string::npos) << "an iteration tick between whole numbers: " << label;
  }
  const std::string roughness = ReadFile(out + "/roughness.svg");
  EXPECT_NE(roughness.find("data-series=\"initial-guess\""), std::string::npos);
  EXPECT_NE(roughness.find("initial guess n = 0.035"), std::string::npos);
}

// ---------------------------------------------------------------------------
// compare: the table and the files agree with runs of each method.

TEST(Compare, TableAndFilesAgreeWithADirectRunOfEveryMethod) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output r = RunHost({"compare", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::regex row(
      R"(^([0-6]) .*?\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(converged|stopped|call_limit|failed_to_start)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s*(.*)$)");
  std::vector<std::smatch> rows;
  const std::vector<std::string> lines = Lines(r.out);
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.push_back(m);
  }
  ASSERT_EQ(rows.size(), 7u) << r.out;

  const std::string summary = ReadFile(out + "/summary.csv");
  const std::vector<std::string> summaryLines = Lines(summary);
  ASSERT_EQ(summaryLines.size(), 8u) << summary;
  std::size_t historyRows = 0;
  for (int method = 0; method < 7; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    LoadedLibrary lib;
    RawRecord rec = TaskRecordFor(method, kDefault);
    lib.StartFirst(rec);
    const int calls = 1 + RunToStop(lib, rec, 4999);
    ASSERT_EQ(rec.Stop(), 1);
    historyRows += static_cast<std::size_t>(calls);
    const std::smatch& m = rows[method];
    EXPECT_EQ(std::stoi(m[1]), method);
    EXPECT_EQ(std::stoi(m[2]), calls);
    EXPECT_NEAR(std::stod(m[3]), static_cast<double>(rec.ErrorNorm()), 1e-9 * static_cast<double>(rec.ErrorNorm()));
    EXPECT_NEAR(std::stod(m[4]), static_cast<double>(rec.Functional()), 1e-9 * static_cast<double>(rec.Functional()));
    EXPECT_GE(std::stod(m[5]), 0.0);
    EXPECT_EQ(m[6].str(), rec.Message().empty() ? "converged" : "stopped");
    EXPECT_EQ(std::stoi(m[7]), rec.Count() - 1);
    EXPECT_NEAR(std::stod(m[10]), std::stoi(m[8]) + tarvesk::host::kAdjointSweepCost * std::stoi(m[9]), 0.051);
    EXPECT_EQ(m[11].str(), rec.Message().empty() ? "" : rec.Message());
    std::vector<std::string> cells;
    std::istringstream cellStream(summaryLines[method + 1]);
    for (std::string cell; std::getline(cellStream, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 11u);
    // summary.csv: method,name,status,success,nit,nfev,njev,calls,error_norm,initial_error_norm,fun,...
    EXPECT_EQ(cells[2], m[6].str());
    EXPECT_EQ(std::stoi(cells[4]), rec.Count() - 1);
    EXPECT_EQ(cells[5], m[8].str());
    EXPECT_EQ(cells[6], m[9].str());
    EXPECT_EQ(std::stoi(cells[7]), calls);
    EXPECT_EQ(std::strtold(cells[8].c_str(), nullptr), rec.ErrorNorm());
    EXPECT_EQ(std::strtold(cells[10].c_str(), nullptr), rec.Functional());
  }
  EXPECT_EQ(Lines(ReadFile(out + "/history.csv")).size(), historyRows + 1);
  for (const char* file : {"error-norm.svg", "functional.svg", "roughness.svg"}) {
    const std::string svg = ReadFile(out + "/" + file);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << file;
    for (int method = 0; method < 7; ++method) {
      EXPECT_NE(svg.find("data-series=\"method-" + std::to_string(method) + "\""), std::string::npos) << file;
    }
  }
  // A progress line per method on stderr.
  std::size_t progress = 0;
  for (const std::string& line : Lines(r.err)) progress += line.find("/7] method") != std::string::npos;
  EXPECT_GE(progress, 7u);
}

TEST(Compare, ReportsTheWorstOutcomeAndStillWritesThePlots) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output failing = RunHost({"compare", "--out", out, "--curve", "too-rough"});
  EXPECT_EQ(failing.status, 1) << failing.err;
  std::size_t withMessage = 0;
  for (const std::string& line : Lines(failing.out)) withMessage += line.find(kNegativeDepth) != std::string::npos;
  EXPECT_EQ(withMessage, 7u) << failing.out;
  EXPECT_TRUE(fs::exists(out + "/roughness.svg"));

  const Output limited = RunHost({"compare", "--out", out, "--max-calls", "3"});
  EXPECT_EQ(limited.status, 3);
}

// ---------------------------------------------------------------------------
// gradcheck: the gradient it reports is the unit's, and its tables measure
// what they say.

TEST(GradCheck, ReportsTheAdjointGradientAndConsistentTables) {
  const Output r = RunHost({"gradcheck", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);

  PreparedTask p = PrepareTask();
  NodeVector x;
  x.fill(0.035L);
  NodeVector g{};
  Real norm = 0;
  const Real functional = SolveFlow(*p.task, x);
  AdjointGradient(*p.task, x, g, norm);
  EXPECT_EQ(j["fun"].get<double>(), static_cast<double>(functional));

  const Json& nodes = j["nodes"];
  ASSERT_EQ(nodes.size(), 11u);
  double dot = 0, gg = 0, ff = 0;
  for (int k = 1; k <= 11; ++k) {
    const Json& n = nodes[k - 1];
    EXPECT_EQ(n["node"].get<int>(), k);
    EXPECT_EQ(n["adjoint"].get<double>(), static_cast<double>(g[k]));
    EXPECT_NEAR(n["adjoint_times_dx"].get<double>(), 1666.66667 * static_cast<double>(g[k]),
                1e-12 * std::fabs(1666.66667 * static_cast<double>(g[k])));
    // An independent central difference with another step agrees closely.
    NodeVector plus = x, minus = x;
    const Real h = 1e-5L * x[k];
    plus[k] += h;
    minus[k] -= h;
    const Real fd = (SolveFlow(*p.task, plus) - SolveFlow(*p.task, minus)) / (2 * h);
    EXPECT_NEAR(n["finite_difference"].get<double>(), static_cast<double>(fd), 1e-6 * std::fabs(static_cast<double>(fd)));
    const double a = n["adjoint_times_dx"].get<double>(), f = n["finite_difference"].get<double>();
    dot += a * f;
    gg += a * a;
    ff += f * f;
  }
  EXPECT_NEAR(j["cosine"].get<double>(), dot / std::sqrt(gg * ff), 1e-12);
  EXPECT_NEAR(j["norm_ratio"].get<double>(), std::sqrt(gg / ff), 1e-12);

  // Taylor rows: h falls by decades; |dJ| falls like h, and with the
  // finite-difference gradient the remainder falls like h^2.
  const Json& rows = j["taylor"];
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Json &a = rows[i - 1], &b = rows[i];
    EXPECT_NEAR(a["h"].get<double>() / b["h"].get<double>(), 10.0, 1e-9);
    const double firstRatio = a["first_order"].get<double>() / b["first_order"].get<double>();
    EXPECT_GT(firstRatio, 8.0) << i;
    EXPECT_LT(firstRatio, 12.5) << i;
    if (i <= 3) {
      EXPECT_GT(a["finite_difference_remainder"].get<double>() / b["finite_difference_remainder"].get<double>(), 60.0)
          << i;
    }
    EXPECT_LE(b["dx_adjoint_remainder"].get<double>(), b["first_order"].get<double>()) << i;
  }
}

TEST(GradCheck, ExitsOneWhenTheReferenceFlowFails) {
  const Output r = RunHost({"gradcheck", "--curve", "too-rough"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kNegativeDepth), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Evaluation counts: the flow solves each method makes on the default
// curve, as measured when the methods were built (c2 0.9; 0 where no such
// figure was taken), without the one solve of the set-up that makes the
// observations (and has no sweep).

struct CountCase {
  int method;
  long long nfev;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << "method" << c.method; }

class EvaluationCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(EvaluationCounts, EqualTheSolvesMeasuredForTheMethod) {
  const CountCase& c = GetParam();
  const Output r = RunHost({"run", "--json", "--method", std::to_string(c.method)});
  ASSERT_EQ(r.status, 0) << r.err;
  const RunJsonOutput run = SplitRun(r.out);
  const long long nfev = run.result["nfev"].get<long long>();
  if (c.nfev > 0) {
    EXPECT_EQ(nfev, c.nfev);
  }
  // Every solve of the minimisation is followed by a sweep of the same flow.
  EXPECT_EQ(run.result["njev"].get<long long>(), nfev);
  // At least the initial guess's solve and one per iteration.
  EXPECT_GE(nfev, 1 + run.result["nit"].get<long long>());
  // The call that starts a task: the guess and its sweep, then the first
  // iteration's line search (at least one trial).
  EXPECT_GE(run.calls.front()["nfev"].get<long long>(), 2);
}

INSTANTIATE_TEST_SUITE_P(Methods, EvaluationCounts,
                         ::testing::Values(CountCase{0, 846}, CountCase{1, 239}, CountCase{4, 770},
                                           CountCase{5, 130}, CountCase{2, 546}, CountCase{3, 0},
                                           CountCase{6, 0}));

// ---------------------------------------------------------------------------
// Range checks: every number out of its range is refused with "is
// outside" and the range before any task runs; curve values name the
// reachable host range.

class OutOfRange : public ::testing::TestWithParam<BadCase> {};

TEST_P(OutOfRange, RefusedWithTheRangeInOneLine) {
  const std::string line = RefusedLine(GetParam());
  EXPECT_NE(line.find("outside"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRange,
    ::testing::Values(
        BadCase{"curve_above", {"run", "--curve", "100,150,800,120,60,90,140"}, "--curve (value 3): 800 is outside"},
        BadCase{"curve_below", {"compare", "--curve", "-134,150,170,120,60,90,140"}, "-133.499 to 756.496"},
        BadCase{"gradcheck_at_curve", {"gradcheck", "--at", "0,0,0,0,0,0,757"}, "--at (value 7)"},
        BadCase{"curve_huge", {"run", "--curve", "1e400,1,1,1,1,1,1"}, "--curve"},
        BadCase{"method", {"run", "--method", "7"}, "0..6"},
        BadCase{"method_negative", {"run", "--method", "-1"}, "0..6"},
        BadCase{"methods_list", {"compare", "--methods", "0,9"}, "--method: 9 is outside 0..6"},
        BadCase{"history", {"run", "--history", "0"}, "1..65536"},
        BadCase{"history_large", {"run", "--history", "65537"}, "1..65536"},
        BadCase{"inner", {"run", "--inner", "1002"}, "2..1001"},
        BadCase{"max_calls", {"compare", "--max-calls", "0"}, "--max-calls"},
        BadCase{"curvature", {"run", "--curvature", "1"}, "0 < c < 1"},
        BadCase{"forcing", {"run", "--forcing", "0"}, "0 < f < 1"},
        BadCase{"real_too_large", {"run", "--forcing", "1e5000"}, "--forcing"},
        BadCase{"step", {"gradcheck", "--step", "0.5"}, "--step"},
        BadCase{"roughness", {"gradcheck", "--roughness", "0.2"}, "--roughness"},
        BadCase{"seed", {"gradcheck", "--seed", "-1"}, "--seed"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(CurveRange, BothEndsOfTheStatedHostRangeAreAccepted) {
  const Output r = RunHost({"run", "--json", "--max-calls", "1", "--curve", "-133.499,756.496,100,100,100,100,100"});
  EXPECT_NE(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find("outside"), std::string::npos) << r.err;
  ASSERT_FALSE(SplitRun(r.out).calls.empty()) << r.out;
}

TEST(MethodList, ARepeatedOrMalformedListIsRefused) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"compare", "--methods", "1,1"},
                                               std::vector<std::string>{"compare", "--methods", "1,,2"},
                                               std::vector<std::string>{"compare", "--methods", "1.5"}}) {
    const Output r = RunHost(args);
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("--method: "), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------------------
// Options that the chosen method does not use are warned about, not refused.

TEST(UnusedOptions, AWarningNamesTheOptionAndTheRunGoesOn) {
  const Output r = RunHost({"run", "--json", "--method", "1", "--history", "9", "--forcing", "0.3", "--max-calls", "2"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("warning: --history applies to method 2 only and is ignored by method 1"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: --forcing applies to method 3 only"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--inner"), std::string::npos) << r.err;

  const Output used = RunHost({"run", "--json", "--method", "2", "--history", "9", "--max-calls", "2"});
  EXPECT_EQ(used.err.find("warning"), std::string::npos) << used.err;
  const Output compare = RunHost({"compare", "--methods", "0,1", "--inner", "4", "--max-calls", "2", "--out",
                                  TempDir().Path() + "/unused"});
  EXPECT_NE(compare.err.find("--inner-steps applies to method 6 only and none of the chosen methods uses it"),
            std::string::npos)
      << compare.err;
}

// ---------------------------------------------------------------------------
// --out is checked before any task runs.

TEST(OutputDirectory, AnUnwritablePlaceIsRefusedBeforeAnyTaskRuns) {
  TempDir dir;
  const std::string file = dir.Path() + "/plain-file";
  std::ofstream(file) << "x";
  for (const std::string& out : {file, file + "/below"}) {
#if defined(TARVESK_HOST_HAS_DESIGN)
    for (const char* command : {"compare", "run", "design"}) {
#else
    for (const char* command : {"compare", "run"}) {
#endif
      const Output r = RunHost({command, "--out", out});
      EXPECT_EQ(r.status, 2) << command << " " << out;
      EXPECT_EQ(r.out, "");
      ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("method"), std::string::npos) << "a task ran: " << r.err;
    }
  }
}

#if defined(TARVESK_HOST_HAS_DESIGN)
// design writes text or JSON: it does not offer --csv, and says in its
// help what its exit statuses mean.
TEST(Design, OffersNoCsvAndSaysItsExitStatuses) {
  const Output r = RunHost({"design", "--csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown option '--csv'"), std::string::npos) << r.err;
  const Output help = RunHost({"design", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  4  "}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status << help.out;
  }
}
#endif

// The text table shows, for every input, the methods that read it, as the
// JSON table gives them.
TEST(Inputs, TheTableShowsTheMethodsThatReadEachInput) {
  const Output text = RunHost({"inputs"});
  const Output json = RunHost({"inputs", "--json"});
  ASSERT_EQ(text.status, 0);
  ASSERT_EQ(json.status, 0);
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" methods "), std::string::npos) << lines[0];
  const Json table = Json::parse(json.out);
  ASSERT_EQ(lines.size(), table["inputs"].size() + 1);
  for (std::size_t i = 0; i < table["inputs"].size(); ++i) {
    const Json& entry = table["inputs"][i];
    std::string methods = "all";
    if (!entry["methods"].empty()) {
      methods.clear();
      for (const Json& m : entry["methods"]) methods += (methods.empty() ? "" : ",") + std::to_string(m.get<int>());
    }
    std::istringstream row(lines[i + 1]);
    std::string key, option, older, defaultText, shown;
    row >> key >> option >> older >> defaultText >> shown;
    EXPECT_EQ(key, entry["key"].get<std::string>());
    EXPECT_EQ(older, entry["alias"].is_null() ? "-"
                                              : entry["alias"].get<std::string>() + "," +
                                                    entry["option_alias"].get<std::string>());
    EXPECT_EQ(shown, methods) << lines[i + 1];
  }
}

TEST(OutputDirectory, RunWritesTheFilesOfItsOneRun) {
  TempDir dir;
  const Output r = RunHost({"run", "--method", "5", "--out", dir.Path() + "/one", "--x-axis", "solves"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> summary = Lines(ReadFile(dir.Path() + "/one/summary.csv"));
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[1].rfind("5,scaled conjugate gradients,converged,true,", 0), 0u) << summary[1];
  EXPECT_NE(ReadFile(dir.Path() + "/one/error-norm.svg").find("flow solves (nfev, count)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Errors as JSON when JSON was asked for.

TEST(JsonErrors, ABadArgumentIsAlsoAJsonObjectOnStdout) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--json", "--history", "0"},
        std::vector<std::string>{"compare", "--json", "--library", "/nonexistent/lib.so"},
        std::vector<std::string>{"gradcheck", "--json", "--step", "x"}}) {
    const Output r = RunHost(args);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["error"]["status"].get<int>(), 2);
    const std::string message = j["error"]["message"].get<std::string>();
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  const Output failed = RunHost({"gradcheck", "--json", "--curve", "too-rough"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(Json::parse(failed.out)["error"]["message"].get<std::string>().find(kNegativeDepth), std::string::npos);
}

// ---------------------------------------------------------------------------
// compare: a chosen set of methods, plots by flow solves, end markers.

// Method 0 on "rising" converges farther from the reference than it
// started, on a curve whose first end is negative: its warnings reach the
// table, summary.csv's warnings column and both kinds of plot.
TEST(Compare, TheRunsWarningsAreInTheTableTheCsvAndThePlots) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output r = RunHost({"compare", "--methods", "0", "--curve", "rising", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const char* farther = "ended farther from the reference than it started";
  const char* end = "an end value of the reported curve lies outside the roughness range: point 1";
  EXPECT_NE(r.out.find(std::string("    warning: ") + farther), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("    warning: ") + end), std::string::npos) << r.out;
  const std::vector<std::string> summary = Lines(ReadFile(out + "/summary.csv"));
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_NE(summary[0].find(",warnings"), std::string::npos) << summary[0];
  const std::string last = summary[1].substr(summary[1].rfind(",\"") + 1);
  EXPECT_NE(last.find(farther), std::string::npos) << summary[1];
  EXPECT_NE(last.find(end), std::string::npos) << summary[1];
  for (const char* file : {"error-norm.svg", "roughness.svg"}) {
    const std::string svg = ReadFile(out + "/" + file);
    EXPECT_NE(svg.find(std::string("Warning, method 0: ") + farther), std::string::npos) << file;
  }
  EXPECT_NE(ReadFile(out + "/error-norm.svg").find("converged (2 warnings)"), std::string::npos);
}

TEST(Compare, ChosenMethodsAloneWithEndMarkersThatTellHowEachEnded) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output r = RunHost({"compare", "--methods", "5,1", "--max-calls", "60", "--x-axis", "solves", "--out", out});
  EXPECT_EQ(r.status, 3) << r.err;  // method 1 needs 90 calls
  const std::vector<std::string> summary = Lines(ReadFile(out + "/summary.csv"));
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[1].rfind("5,scaled conjugate gradients,converged,", 0), 0u) << summary[1];
  EXPECT_EQ(summary[2].rfind("1,conjugate gradients,call_limit,", 0), 0u) << summary[2];
  const std::string svg = ReadFile(out + "/error-norm.svg");
  EXPECT_NE(svg.find("flow solves (nfev, count)"), std::string::npos);
  EXPECT_NE(svg.find("error norm (s m^(1/6), log scale)"), std::string::npos);
  EXPECT_NE(svg.find("class=\"end-marker\" data-series=\"method-5\" data-end=\"converged\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"end-marker\" data-series=\"method-1\" data-end=\"call_limit\""), std::string::npos);
  EXPECT_EQ(svg.find("data-series=\"method-0\""), std::string::npos);
  // The last point of method 5's line lies at its nfev: the x axis is in solves.
  const std::vector<std::string> history = Lines(ReadFile(out + "/history.csv"));
  EXPECT_EQ(history[0], "method,call,nit,nfev,njev,functional [m^2 s],error_norm [s m^(1/6)],stop_flag,iterate_complete");
  const std::string json = RunHost({"run", "--json", "--method", "5"}).out;
  const long long nfev = SplitRun(json).result["nfev"].get<long long>();
  std::size_t lastOfMethod5 = 0;
  for (std::size_t i = 1; i < history.size(); ++i) {
    if (history[i].rfind("5,", 0) == 0) lastOfMethod5 = i;
  }
  EXPECT_EQ(history[lastOfMethod5].find("5,51,50," + std::to_string(nfev) + ","), 0u) << history[lastOfMethod5];
}

// ---------------------------------------------------------------------------
// Version, help and the gradient check's verdict.

TEST(Version, OneVersionInTheFlagAndEveryResult) {
  const Output v = RunHost({"--version"});
  EXPECT_EQ(v.status, 0);
  const std::regex form(R"(^tarvesk (\d+\.\d+\.\d+)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(v.out, m, form)) << v.out;
  const Output run = RunHost({"run", "--json", "--max-calls", "1"});
  EXPECT_EQ(SplitRun(run.out).result["version"].get<std::string>(), m[1].str());
  const Output grad = RunHost({"gradcheck", "--json"});
  EXPECT_EQ(Json::parse(grad.out)["version"].get<std::string>(), m[1].str());
}

// Every subcommand that --help lists, and each of its own subcommands,
// answers --version with the program's version.
TEST(Version, EverySubcommandAnswersIt) {
  const std::string version = RunHost({"--version"}).out;
  std::vector<std::vector<std::string>> commands;
  const std::regex listed(R"(^  ([a-z][a-z-]*) {2,}\S)");
  auto subcommands = [&](const std::vector<std::string>& parent) {
    std::vector<std::string> args = parent;
    args.push_back("--help");
    const std::string help = RunHost(args).out;
    std::vector<std::vector<std::string>> found;
    bool inList = false;
    for (const std::string& line : Lines(help)) {
      if (line == "Subcommands:") inList = true;
      std::smatch m;
      if (inList && std::regex_search(line, m, listed)) {
        std::vector<std::string> command = parent;
        command.push_back(m[1].str());
        found.push_back(command);
      }
    }
    return found;
  };
  for (const auto& command : subcommands({})) {
    commands.push_back(command);
    for (const auto& sub : subcommands(command)) commands.push_back(sub);
  }
  EXPECT_GE(commands.size(), 4u);
  for (std::vector<std::string> command : commands) {
    command.push_back("--version");
    const Output r = RunHost(command);
    EXPECT_EQ(r.status, 0) << command[0] << " " << r.err;
    EXPECT_EQ(r.out, version) << command[0];
  }
}

TEST(Help, ListsTheExitStatusesInLinesOfAtMostOneHundredCharacters) {
  for (const char* command : {"run", "compare", "gradcheck"}) {
    const Output r = RunHost({command, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* status : {"  0  converged", "  1  a task stopped", "  2  bad arguments", "  3  --max-calls",
                               "  4  internal error"}) {
      EXPECT_NE(r.out.find(status), std::string::npos) << command << ": " << status;
    }
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 100u) << command << ": " << line;
    for (const char* option : {"--library", "--json", "--out"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << command << ": " << option;
    }
    // --csv where the command writes a table; gradcheck writes text or JSON.
    EXPECT_EQ(r.out.find("--csv") != std::string::npos, std::string(command) != "gradcheck") << command;
  }
}

TEST(GradCheck, EndsWithAVerdictAgainstTheStatedTolerance) {
  const Output r = RunHost({"gradcheck", "--json", "--at", "rising"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_TRUE(j["verdict"]["agrees"].get<bool>());
  EXPECT_LE(j["angle_degrees"].get<double>(), j["verdict"]["max_angle_degrees"].get<double>());
  for (const Json& n : j["nodes"]) {
    const double ratio = n["finite_difference"].get<double>() / n["adjoint_times_dx"].get<double>();
    EXPECT_NEAR(n["fd_over_dx_adjoint"].get<double>(), ratio, 1e-12 * std::fabs(ratio));
    EXPECT_GE(ratio, j["verdict"]["node_ratio_range"][0].get<double>());
    EXPECT_LE(ratio, j["verdict"]["node_ratio_range"][1].get<double>());
  }
  const Output text = RunHost({"gradcheck"});
  EXPECT_NE(text.out.find("\nVerdict: the adjoint gradient agrees: angle "), std::string::npos) << text.out;
}

// Where the derivative at a node is small its sign may differ between the
// adjoint and the differences; the verdict names it and judges that node by
// its difference. At the reference the gradient vanishes: no angle.
TEST(GradCheck, NamesASignChangeAtASmallNodeAndAZeroGradient) {
  const Output small = RunHost({"gradcheck", "--json", "--roughness", "0.03"});
  ASSERT_EQ(small.status, 0) << small.out;
  const Json s = Json::parse(small.out);
  EXPECT_EQ(s["verdict"]["word"].get<std::string>(), "agrees");
  EXPECT_EQ(s["verdict"]["sign_changes"], Json::array({1}));
  EXPECT_EQ(s["verdict"]["small_nodes"], Json::array({1}));
  EXPECT_LT(s["nodes"][0]["fd_over_dx_adjoint"].get<double>(), 0);
  EXPECT_NE(s["verdict"]["text"].get<std::string>().find("at node 1 the adjoint's sign differs from fd's"),
            std::string::npos);

  const Output zero = RunHost({"gradcheck", "--json", "--at", "varied"});
  ASSERT_EQ(zero.status, 0) << zero.out;
  const Json z = Json::parse(zero.out);
  EXPECT_EQ(z["fun"].get<double>(), 0.0);
  EXPECT_EQ(z["verdict"]["word"].get<std::string>(), "zero gradient");
  EXPECT_TRUE(z["angle_degrees"].is_null());
  EXPECT_TRUE(z["cosine"].is_null());
  const Output text = RunHost({"gradcheck", "--at", "varied"});
  EXPECT_NE(text.out.find("gradients: undefined (a zero gradient)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nVerdict: zero gradient: J = 0 here"), std::string::npos) << text.out;
}

TEST(Compare, JsonAndCsvHoldTheResultsOfTheSummaryFile) {
  TempDir dir;
  const std::string out = dir.Path() + "/plots";
  const Output json = RunHost({"compare", "--json", "--methods", "4,0", "--max-calls", "50", "--out", out});
  EXPECT_EQ(json.status, 3) << json.err;
  const std::vector<std::string> summary = Lines(ReadFile(out + "/summary.csv"));
  const Output csv = RunHost({"compare", "--csv", "--methods", "4,0", "--max-calls", "50", "--out", out});
  std::vector<std::string> csvLines = Lines(csv.out);
  ASSERT_EQ(csvLines.size(), 3u) << csv.out;
  ASSERT_EQ(summary.size(), 3u);
  const Json j = Json::parse(json.out);
  ASSERT_EQ(j["results"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& r = j["results"][i];
    EXPECT_EQ(r["method"]["code"].get<int>(), i == 0 ? 4 : 0);
    EXPECT_EQ(r["status"].get<std::string>(), "call_limit");
    EXPECT_EQ(r["nit"].get<int>(), 49);
    const std::string prefix = Printf("%d,%s,call_limit,false,49,%lld,%lld,50,", r["method"]["code"].get<int>(),
                                      r["method"]["name"].get<std::string>().c_str(), r["nfev"].get<long long>(),
                                      r["njev"].get<long long>());
    EXPECT_EQ(summary[i + 1].rfind(prefix, 0), 0u) << summary[i + 1] << " / " << prefix;
    EXPECT_EQ(csvLines[i + 1].rfind(prefix, 0), 0u) << csvLines[i + 1];
  }
  EXPECT_EQ(j["files"].size(), 5u);
}

}  // namespace
}  // namespace tarvesk::testing
