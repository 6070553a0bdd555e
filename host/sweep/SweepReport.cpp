/*
 * Turns a results file into a text table, two CSV files and a set of SVG charts. SweepReport reads
 * the rows, keeps the last one of each task and reduces them to one summary per method for the
 * method table, its CSV and the box and cost charts; the scatter chart, the effect charts and the
 * parameter CSV work on the rows themselves. NaN stands for a number a row lacks: it passes
 * through sums, is filtered out before quantiles are taken, and also serves to break a polyline
 * into separate strokes.
 */
#include "SweepReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "Inputs.h"
#include "SvgChart.h"
#include "ResultLine.h"
#include "RunResult.h"
#include "RunWarnings.h"
#include "SweepPlan.h"
#include "SweepTask.h"
#include "JsonDepth.h"

namespace tarvesk::host::sweep {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Most points a scatter plot draws; beyond it each method is sampled evenly
// and the plot says so (a plot of 100,000 tasks stays well under 1 MB).
constexpr std::size_t kScatterPoints = 4000;
// Most markers beyond the whiskers drawn per method, sampled alike.
constexpr std::size_t kOutlierPoints = 300;

// Whether a converged task ended closer to the reference than it started.
enum class Closeness { Closer, Farther, Unknown };

// What the report uses of one result line.
struct Result {
  int method = 0;
  std::optional<Outcome> status;  // empty for a word no version wrote
  // The task has an end point of its iterations (Outcome.h's HasEndPoint):
  // only these count in the statistics of calls, evaluations and error
  // norms. A task that failed to start ended at its initial guess, and one
  // without an end of the library has no record.
  bool endPoint = false;
  double calls = kNaN;
  double evaluations = kNaN;  // flow solves + adjoint sweeps (nfev + njev)
  double errorNorm = kNaN;
  double initialErrorNorm = kNaN;
  Closeness closeness = Closeness::Unknown;
  // Set from the texts of the line's warnings, whereas closeness compares the two norms, so a line
  // without an initial error norm can still have these.
  bool endedFarther = false, curveEndOutside = false;
  std::map<std::string, double> parameters;  // by the settings' names (Parameters)
};

// The parameters a report follows: the settings of the table of inputs, by
// their one name.
std::vector<std::string> Parameters() {
  std::vector<std::string> names;
  for (const TaskInput& input : TaskInputTable()) {
    if (IsSetting(input)) names.push_back(input.key);
  }
  return names;
}

// How a plot names a parameter of the plan: its label, and the method that
// reads it when only one does.
std::string ParameterLabel(const std::string& parameter) {
  const TaskInput* input = FindInput(parameter);
  if (input == nullptr) return parameter;
  std::string label = input->label;
  // The label is used in the middle of a title ("Effect of the ..."), hence the small first
  // letter. The cast to unsigned char matters because tolower is undefined for a negative argument
  // other than EOF.
  if (!label.empty()) label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
  if (input->methods.size() == 1) label += fmt::format(" (method {})", input->methods[0]);
  return label;
}

// Whole-number parameters are plotted on a log scale.
bool LogarithmicParameter(const std::string& parameter) {
  // A name that is not in the table of inputs gets a linear axis.
  const TaskInput* input = FindInput(parameter);
  return input != nullptr && input->kind == InputKind::Whole;
}

// A member that is absent, null or not a number gives NaN, so callers need no test of their own:
// failed tasks, for example, are written with nulls.
double Number(const Json& j, const char* field) {
  if (!j.contains(field) || !j[field].is_number()) return kNaN;
  return j[field].get<double>();
}

// A parameter as the plan gave it, by its name or its older alias: a number
// or a decimal text.
double ParameterValue(const Json& task, const std::string& parameter) {
  const TaskInput* input = FindInput(parameter);
  if (input == nullptr || !task.is_object()) return kNaN;
  // The present name wins when a task holds both; the alias is looked at only if the input has
  // one.
  const bool named = task.contains(input->key);
  if (!named && (input->alias == nullptr || !task.contains(input->alias))) return kNaN;
  const Json& v = task[named ? input->key : input->alias];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return kNaN;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Needs a line that passed the shape test in ReadResults: the method and the status are read here
// without a check.
Result ReadResult(const Json& j) {
  Result r;
  r.method = j["task"]["method"].get<int>();
  namespace key = result_key;
  // An unknown status word leaves the optional empty. The task then has no end point, and
  // Summaries counts it as failed.
  r.status = ReadOutcome(j[key::kStatus].get<std::string>());
  r.endPoint = r.status && HasEndPoint(*r.status);
  r.calls = Number(j, key::kCalls);
  // If either count is missing the sum is NaN, so a partial cost is never taken for the whole.
  r.evaluations = Number(j, key::kNfev) + Number(j, key::kNjev);
  r.errorNorm = Number(j, key::kErrorNorm);
  const double initial = Number(j, key::kInitialErrorNorm);
  r.initialErrorNorm = initial;
  // Both norms are needed, otherwise the closeness stays Unknown. Equal norms count as Closer:
  // only a final norm strictly above the initial one is Farther.
  if (std::isfinite(initial) && std::isfinite(r.errorNorm)) {
    r.closeness = r.errorNorm > initial ? Closeness::Farther : Closeness::Closer;
  }
  if (j.contains(key::kWarnings) && j[key::kWarnings].is_array()) {
    for (const Json& w : j[key::kWarnings]) {
      if (!w.is_string()) continue;
      // Only the start of a warning is compared, so text after the fixed words does not matter.
      // Once set, a mark stays set through the remaining warnings.
      r.endedFarther = r.endedFarther || StartsWith(w.get<std::string>(), kEndedFartherWarning);
      r.curveEndOutside = r.curveEndOutside || StartsWith(w.get<std::string>(), kCurveEndOutsideWarning);
    }
  }
  // Each parameter gets an entry, NaN where the task does not hold it. SweptValues and EffectCsv
  // rely on this when they look a parameter up with at(), which throws for a missing key.
  for (const std::string& p : Parameters()) r.parameters[p] = ParameterValue(j["task"], p);
  return r;
}

// The results by the last line of each task id (a task run again appends
// its new line); with a plan, only lines of its tasks with its inputs.
std::vector<Result> ReadResults(const std::string& path, const std::string& planPath) {
  std::ifstream in(path);
  if (!in) throw UsageError(fmt::format("cannot read the results {}: {}", path, std::strerror(errno)));
  std::map<std::string, Json> plannedTasks;
  std::vector<std::string> planOrder;
  if (!planPath.empty()) {
    std::ifstream planIn(planPath);
    if (!planIn) throw UsageError(fmt::format("--plan: cannot read {}: {}", planPath, std::strerror(errno)));
    const Plan plan = ReadPlan(planIn);
    for (const BadLine& b : plan.bad) {
      std::fprintf(stderr, "tarvesk: %s line %d: %s; skipped\n", planPath.c_str(), b.line, b.reason.c_str());
    }
    for (const PlannedTask& t : plan.tasks) {
      // Kept as JSON so that a result's task can be compared with it as a whole value further
      // down.
      plannedTasks[t.task.id] = TaskJson(t.task);
      planOrder.push_back(t.task.id);
    }
  }
  std::vector<Result> results;
  std::map<std::string, std::size_t> ids;  // id -> place in results
  int repeated = 0, outside = 0;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The nesting depth is checked before the parser sees the row; a row that fails this check is
    // handled like one that does not parse.
    Json j = host::JsonDepthWithin(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
    // Converted before the shape test, since a 1.0.0 line has an outcome where the test asks for a
    // status.
    if (!j.is_discarded() && j.is_object()) j = CurrentResult(j);
    // The order matters, as each test makes the next one valid: the method, for instance, may be
    // looked up only once the task is known to be an object that contains it.
    const bool shaped = !j.is_discarded() && j.is_object() && j.contains("id") && j["id"].is_string() &&
                        j.contains("task") && j["task"].is_object() && j["task"].contains("method") &&
                        j["task"]["method"].is_number_integer() && j.contains(result_key::kStatus) &&
                        j[result_key::kStatus].is_string();
    if (!shaped) {
      std::fprintf(stderr, "tarvesk: %s line %d is not a result line; skipped\n", path.c_str(), line);
      continue;
    }
    const std::string id = j["id"].get<std::string>();
    if (!planPath.empty()) {
      const auto planned = plannedTasks.find(id);
      // A line with a planned id but different inputs is left out as well. It never enters ids, so
      // unless another line fits, its task is named below as having no result line.
      if (planned == plannedTasks.end() || planned->second != j["task"]) {
        ++outside;
        continue;
      }
    }
    const int method = j["task"]["method"].get<int>();
    if (method < 0 || method >= kMethodCount) {
      std::fprintf(stderr, "tarvesk: %s line %d: method %d is outside 0..6; skipped\n", path.c_str(), line, method);
      continue;
    }
    // emplace leaves an existing entry alone and reports it as not fresh; the later line then
    // replaces the earlier result in its old place. Lines for a, b, a give the results a (from the
    // third line) and b, with repeated at 1.
    const auto [at, fresh] = ids.emplace(id, results.size());
    if (fresh) {
      results.push_back(ReadResult(j));
    } else {
      results[at->second] = ReadResult(j);
      ++repeated;
    }
  }
  if (repeated > 0) {
    std::fprintf(stderr, "tarvesk: %s: %d line(s) repeat a task id; the last line of each task is reported\n",
                 path.c_str(), repeated);
  }
  if (!planPath.empty()) {
    if (outside > 0) {
      std::fprintf(stderr, "tarvesk: %s: %d line(s) hold no task of the plan %s (another id or other inputs); "
                   "skipped\n", path.c_str(), outside, planPath.c_str());
    }
    std::vector<std::string> missing;
    // Listed in plan order, and only the first ten are named: with 12 missing the message shows
    // ten ids and then ", ...".
    for (const std::string& id : planOrder) {
      if (ids.count(id) == 0) missing.push_back(id);
    }
    if (!missing.empty()) {
      std::string shown;
      for (std::size_t i = 0; i < missing.size() && i < 10; ++i) shown += (i ? ", " : "") + missing[i];
      std::fprintf(stderr, "tarvesk: %zu of the plan's %zu tasks have no result line (%s%s); the report covers "
                   "the other %zu\n", missing.size(), planOrder.size(), shown.c_str(),
                   missing.size() > 10 ? ", ..." : "", planOrder.size() - missing.size());
    }
  }
  return results;
}

// NaN has to go before Quantile sorts the values, because it compares false with everything and so
// breaks the ordering that std::sort requires.
std::vector<double> Finite(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values) {
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// Each task is in exactly one of converged, stopped, callLimit, failedToStart and failed, so these
// add up to tasks. closer and farther together can fall short of converged by the tasks of unknown
// closeness. The vectors are filtered one by one, so the same index in two of them need not mean
// the same task.
struct MethodSummary {
  int method = 0;
  int tasks = 0, converged = 0, closer = 0, farther = 0, stopped = 0, callLimit = 0, failedToStart = 0, failed = 0;
  int warned = 0, endedFarther = 0, curveEndOutside = 0;
  std::vector<double> calls, errorNorms, evaluations;
  // The final error norms of the tasks that stopped with a message and of
  // those that reached the call limit, marked on the box plot.
  std::vector<double> stoppedErrorNorms, callLimitErrorNorms;
  std::vector<double> initialErrorNorms;
};

std::map<int, MethodSummary> Summaries(const std::vector<Result>& results) {
  std::map<int, MethodSummary> by;
  for (const Result& r : results) {
    MethodSummary& s = by[r.method];
    s.method = r.method;
    ++s.tasks;
    // An empty status is unequal to every outcome, so a result with an unknown word goes through
    // all the comparisons to the final branch and counts as failed.
    if (r.status == Outcome::Converged) {
      ++s.converged;
      s.closer += r.closeness == Closeness::Closer ? 1 : 0;
      s.farther += r.closeness == Closeness::Farther ? 1 : 0;
    } else if (r.status == Outcome::Stopped) {
      ++s.stopped;
    } else if (r.status == Outcome::CallLimit) {
      ++s.callLimit;
    } else if (r.status == Outcome::FailedToStart) {
      ++s.failedToStart;
    } else {
      ++s.failed;
    }
    // A task with both warnings adds one to warned but one to each of the two counts after it, so
    // those can add up to more than warned.
    s.warned += r.endedFarther || r.curveEndOutside ? 1 : 0;
    s.endedFarther += r.endedFarther ? 1 : 0;
    s.curveEndOutside += r.curveEndOutside ? 1 : 0;
    // Tasks without an end point are in the counts above but not in the distributions: the norm of
    // a task that failed to start would only describe its initial guess.
    if (r.endPoint) {
      s.calls.push_back(r.calls);
      s.errorNorms.push_back(r.errorNorm);
      s.evaluations.push_back(r.evaluations);
      s.initialErrorNorms.push_back(r.initialErrorNorm);
      if (r.status == Outcome::Stopped) s.stoppedErrorNorms.push_back(r.errorNorm);
      if (r.status == Outcome::CallLimit) s.callLimitErrorNorms.push_back(r.errorNorm);
    }
  }
  for (auto& [m, s] : by) {
    s.calls = Finite(s.calls);
    s.errorNorms = Finite(s.errorNorms);
    s.evaluations = Finite(s.evaluations);
    s.initialErrorNorms = Finite(s.initialErrorNorms);
    s.stoppedErrorNorms = Finite(s.stoppedErrorNorms);
    s.callLimitErrorNorms = Finite(s.callLimitErrorNorms);
  }
  return by;
}

// The format is known only at run time, so fmt::runtime is needed to get past the compile-time
// check. A value that is not finite prints as "-".
std::string Cell(double v, const char* format) {
  return std::isfinite(v) ? fmt::format(fmt::runtime(format), v) : std::string("-");
}

// "median (q1-q3)" of the values.
std::string Spread(const std::vector<double>& values, const char* format) {
  // The values 1, 2, 3, 4, 5 with "{:.0f}" give "3 (2-4)".
  if (values.empty()) return "-";
  return fmt::format("{} ({}-{})", Cell(Quantile(values, 0.5), format), Cell(Quantile(values, 0.25), format),
                     Cell(Quantile(values, 0.75), format));
}

std::string MethodTable(const std::map<int, MethodSummary>& by) {
  // One format serves both heading rows and the data rows, so a column added here has to be added
  // to all three calls below. The alignment and width fields suit texts and whole numbers alike.
  const char* row = "{:<32} {:>6} {:>9} {:>9} {:>7} {:>6} {:>7} {:>6} {:>7} {:>18} {:>18} {:>10} {:>10}\n";
  std::string t = fmt::format(fmt::runtime(row), "method", "tasks", "converged", "converged", "stopped", "limit",
                              "failed", "failed", "warned", "calls", "solves+sweeps", "error norm", "error norm");
  t += fmt::format(fmt::runtime(row), "", "", "closer", "farther", "", "", "to start", "", "", "median (IQR)",
                   "median (IQR)", "median", "p90");
  for (const auto& [m, s] : by) {
    t += fmt::format(fmt::runtime(row), fmt::format("{} {}", m, MethodName(m)), s.tasks, s.closer, s.farther,
                     s.stopped, s.callLimit, s.failedToStart, s.failed, s.warned, Spread(s.calls, "{:.0f}"),
                     Spread(s.evaluations, "{:.0f}"), Cell(Quantile(s.errorNorms, 0.5), "{:.3e}"),
                     Cell(Quantile(s.errorNorms, 0.9), "{:.3e}"));
  }
  t += "\nconverged closer / farther: the final error norm below / above the initial one (a converged task\n"
       "of an older results file without the initial error norm counts as neither); warned: tasks with\n"
       "warnings; solves+sweeps: flow solves (nfev) + adjoint sweeps (njev). Calls, solves+sweeps and\n"
       "error norm are over the tasks with an end point (converged, stopped, limit): those that failed to\n"
       "start ended at their initial guess and failed ones have no record, so both are left out.\n";
  for (const auto& [m, s] : by) {
    // These are the tasks Summaries kept out of the distributions, so the line tells how many
    // tasks the medians above really rest on.
    const int left = s.failedToStart + s.failed;
    if (left == 0) continue;
    t += fmt::format("method {}: statistics over {} of {} tasks ({} failed to start, {} failed left out)\n", m,
                     s.tasks - left, s.tasks, s.failedToStart, s.failed);
  }
  for (const auto& [m, s] : by) {
    if (s.warned == 0) continue;
    t += fmt::format("method {}: {} task(s) \"{}\", {} \"{}\"\n", m, s.endedFarther, kEndedFartherWarning,
                     s.curveEndOutside, kCurveEndOutsideWarning);
  }
  return t;
}

std::string MethodCsv(const std::map<int, MethodSummary>& by) {
  std::string t =
      "method,name,tasks,converged,converged_closer,converged_farther,stopped,call_limit,failed_to_start,failed,"
      "converged_share,tasks_with_warnings,warned_ended_farther,warned_curve_end_outside,calls_median,calls_q1,"
      "calls_q3,calls_p90,evaluations_median,evaluations_q1,evaluations_q3,error_norm_median,error_norm_q1,"
      "error_norm_q3,error_norm_p90\n";
  for (const auto& [m, s] : by) {
    // The placeholders must follow the column names above in number and order. The name is quoted
    // so that a comma in it would not start a new column. The division is sound because a summary
    // exists only for a method with at least one task.
    t += fmt::format("{},\"{}\",{},{},{},{},{},{},{},{},{:.6g},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", m,
                     MethodName(m), s.tasks, s.converged, s.closer, s.farther, s.stopped, s.callLimit,
                     s.failedToStart, s.failed, static_cast<double>(s.converged) / s.tasks, s.warned, s.endedFarther,
                     s.curveEndOutside, Cell(Quantile(s.calls, 0.5), "{:g}"), Cell(Quantile(s.calls, 0.25), "{:g}"),
                     Cell(Quantile(s.calls, 0.75), "{:g}"), Cell(Quantile(s.calls, 0.9), "{:g}"),
                     Cell(Quantile(s.evaluations, 0.5), "{:g}"), Cell(Quantile(s.evaluations, 0.25), "{:g}"),
                     Cell(Quantile(s.evaluations, 0.75), "{:g}"), Cell(Quantile(s.errorNorms, 0.5), "{:.6e}"),
                     Cell(Quantile(s.errorNorms, 0.25), "{:.6e}"), Cell(Quantile(s.errorNorms, 0.75), "{:.6e}"),
                     Cell(Quantile(s.errorNorms, 0.9), "{:.6e}"));
  }
  return t;
}

std::string MethodLabel(int m) { return fmt::format("{} {}", m, MethodName(m)); }

// "N tasks" of a plot, with those of the file it leaves out.
std::string TaskCount(std::size_t shown, std::size_t all) {
  return shown == all ? fmt::format("{} tasks", shown) : fmt::format("{} of {} tasks", shown, all);
}

// The methods of the results, each at its own slot 0, 1, ... of a method
// axis: no slot for a method the sweep did not run.
struct MethodSlots {
  std::map<int, int> slot;
  Axis axis;
};

// Methods 0, 3 and 5 take the slots 0, 1 and 2, and the axis runs from -0.5 to 2.5, so each method
// has a strip one unit wide with its tick in the middle.
MethodSlots Slots(const std::map<int, MethodSummary>& by) {
  MethodSlots s;
  for (const auto& [m, summary] : by) {
    // The size is read before the insertion below, which makes the first slot 0.
    const int at = static_cast<int>(s.slot.size());
    s.slot[m] = at;
    s.axis.ticks.push_back({at, fmt::format("{}", m)});
  }
  s.axis.label = "method code";
  s.axis.min = -0.5;
  s.axis.max = static_cast<double>(s.slot.size()) - 0.5;
  return s;
}

// Every index'th of n values, so that at most limit are kept: their
// positions in order.
std::vector<std::size_t> EvenSample(std::size_t n, std::size_t limit) {
  std::vector<std::size_t> kept;
  // The step is n / limit rounded up, so the limit is never exceeded: 1000 values with a limit of
  // 300 give a step of 4 and 250 positions. The limit must be at least 1 when there are values.
  const std::size_t every = n <= limit ? 1 : (n + limit - 1) / limit;
  for (std::size_t i = 0; i < n; i += every) kept.push_back(i);
  return kept;
}

// Adds the segments of a polyline broken by NaN points.
void AddSegment(Series& s, std::initializer_list<std::pair<double, double>> points) {
  // The break goes between strokes only, never in front of the first. A box outline of five points
  // followed by a median of two gives eight entries, with NaN at index 5.
  if (!s.x.empty()) {
    s.x.push_back(kNaN);
    s.y.push_back(kNaN);
  }
  for (const auto& [x, y] : points) {
    s.x.push_back(x);
    s.y.push_back(y);
  }
}

// A chart over the method slots with a logarithmic y axis.
Chart MethodChart(const MethodSlots& slots, const std::string& title, const std::string& yLabel) {
  Chart chart;
  chart.title = title;
  chart.x = slots.axis;
  chart.y.label = yLabel;
  chart.y.logarithmic = true;
  return chart;
}

// Box plots drawn with the line charts' own means: each method is one
// series whose polyline is broken (by a NaN point) into the box, the median
// and the two whiskers; the points beyond the whiskers form one series of
// markers.
// Black markers, without a line, for the tasks that stopped with a message
// or reached the call limit.
Series EndingMarks(Outcome status) {
  Series s;
  // Meant for Stopped and CallLimit; any other status would be drawn as a call limit.
  const bool stopped = status == Outcome::Stopped;
  s.label = stopped ? "stopped with a message" : "call limit reached";
  s.id = stopped ? "stopped" : "call-limit";
  s.color = "#000000";
  s.line = false;
  s.marker = stopped ? Marker::Cross : Marker::TriangleDown;
  return s;
}

// Quartiles and whiskers are worked out on the log10 of the norms, to suit the logarithmic axis,
// and p() turns them back for drawing. Norms of 0.001, 0.01 and 0.1 give quartiles at -2.5 and
// -1.5, a reach of 1.5 and whiskers to -3 and -1. The median can differ from the one in the table:
// for 0.01 and 1 it is 0.1 here, but 0.505 there.
Chart BoxChart(const std::map<int, MethodSummary>& by, std::size_t all) {
  const MethodSlots slots = Slots(by);
  Chart chart = MethodChart(slots, "Final error norm per method",
                            fmt::format("final error norm ({}, log scale)", kErrorNormUnit));
  chart.notes = {"Box: quartiles; bar: median;", "whiskers: furthest values within", "1.5 x the box height (in log10).",
                 "Every task that ran is in the box;", "x: it stopped with a message,", "down triangle: call limit;",
                 "dashed: median initial error norm."};
  // Where the tasks started, and which ended without converging.
  Series initial;
  initial.label = "initial error norm (median)";
  initial.id = "initial-error-norm";
  initial.color = "#7f7f7f";
  initial.dash = "5,3";
  initial.lineWidth = 1.4;
  Series stopped = EndingMarks(Outcome::Stopped);
  Series limited = EndingMarks(Outcome::CallLimit);
  Series outliers;
  outliers.label = "beyond the whiskers";
  outliers.id = "outliers";
  outliers.color = "#555555";
  outliers.line = false;
  outliers.marker = Marker::Circle;
  std::size_t shown = 0, beyond = 0;
  for (const auto& [m, s] : by) {
    std::vector<double> logs;
    for (double v : s.errorNorms) {
      // A norm of zero has no logarithm, so it is neither in the box nor in the count of tasks
      // shown.
      if (v > 0) logs.push_back(std::log10(v));
    }
    // Leaves out the method's marks and its initial norm too; its slot on the axis stays, but
    // empty.
    if (logs.empty()) continue;
    shown += logs.size();
    const double q1 = Quantile(logs, 0.25), q2 = Quantile(logs, 0.5), q3 = Quantile(logs, 0.75);
    const double reach = 1.5 * (q3 - q1);
    // The whiskers start at the quartiles and move out to the furthest value within reach, so they
    // end at a real data point or at the box itself.
    double lo = q1, hi = q3;
    for (double v : logs) {
      if (v >= q1 - reach) lo = std::min(lo, v);
      if (v <= q3 + reach) hi = std::max(hi, v);
    }
    Series box;
    box.label = MethodLabel(m);
    box.id = fmt::format("method-{}", m);
    box.color = SeriesColor(m);
    box.lineWidth = 1.8;
    const double at = slots.slot.at(m);
    // The box is 0.6 wide and the whisker caps 0.3, inside a slot of width 1, which leaves a gap
    // between neighbouring methods.
    const double a = at - 0.3, b = at + 0.3, c = at - 0.15, d = at + 0.15;
    auto p = [](double v) { return std::pow(10.0, v); };
    // The fifth point repeats the first to close the outline. The strokes after it are the median,
    // then the upper whisker with its cap, then the lower one.
    AddSegment(box, {{a, p(q1)}, {b, p(q1)}, {b, p(q3)}, {a, p(q3)}, {a, p(q1)}});
    AddSegment(box, {{a, p(q2)}, {b, p(q2)}});
    AddSegment(box, {{at, p(q3)}, {at, p(hi)}});
    AddSegment(box, {{c, p(hi)}, {d, p(hi)}});
    AddSegment(box, {{at, p(q1)}, {at, p(lo)}});
    AddSegment(box, {{c, p(lo)}, {d, p(lo)}});
    chart.series.push_back(std::move(box));
    if (!s.initialErrorNorms.empty()) {
      // This median is taken over the norms themselves, not over their logarithms as in the box.
      const double start = Quantile(s.initialErrorNorms, 0.5);
      AddSegment(initial, {{a - 0.08, start}, {b + 0.08, start}});
    }
    for (double v : s.stoppedErrorNorms) {
      // Stopped tasks go left of the middle and call-limit tasks right, so the two kinds of mark
      // do not cover each other or the whisker line.
      stopped.x.push_back(at - 0.12);
      stopped.y.push_back(v);
    }
    for (double v : s.callLimitErrorNorms) {
      limited.x.push_back(at + 0.12);
      limited.y.push_back(v);
    }
    std::vector<double> out;
    for (double v : logs) {
      if (v < lo || v > hi) out.push_back(v);
    }
    // Counted before the sampling, so the note after the loop appears only if points were really
    // dropped.
    beyond += out.size();
    for (std::size_t i : EvenSample(out.size(), kOutlierPoints)) {
      outliers.x.push_back(at);
      outliers.y.push_back(p(out[i]));
    }
  }
  if (outliers.x.size() < beyond) {
    chart.notes.push_back(fmt::format("{} of the {} points beyond", outliers.x.size(), beyond));
    chart.notes.push_back("the whiskers shown, sampled evenly.");
  }
  if (!outliers.x.empty()) chart.series.push_back(std::move(outliers));
  if (!initial.x.empty()) chart.series.push_back(std::move(initial));
  if (!stopped.x.empty()) chart.series.push_back(std::move(stopped));
  if (!limited.x.empty()) chart.series.push_back(std::move(limited));
  chart.subtitle = TaskCount(shown, all) + " with an end point; final error norm: distance to the reference "
                   "in a task's last record";
  return chart;
}

// Medians of calls and of solves + sweeps per method, with their
// interquartile bars: what a method costs.
Chart CostChart(const std::map<int, MethodSummary>& by, std::size_t all) {
  const MethodSlots slots = Slots(by);
  Chart chart = MethodChart(slots, "Cost per method: host calls and evaluations", "per task (log scale)");
  chart.notes = {"Marker: median over the method's", "tasks; bar: interquartile range.",
                 "Evaluations: flow solves (nfev)", "+ adjoint sweeps (njev)."};
  std::size_t shown = 0;
  // The pointer to a member picks the vector of MethodSummary to plot, so one loop draws both
  // measures; the offset sets them side by side in a method's slot.
  struct Measure {
    const char* label;
    const char* id;
    std::vector<double> MethodSummary::*values;
    double offset;
  };
  const Measure measures[] = {{"host calls", "calls", &MethodSummary::calls, -0.12},
                              {"flow solves + adjoint sweeps", "evaluations", &MethodSummary::evaluations, 0.12}};
  for (int k = 0; k < 2; ++k) {
    const Measure& measure = measures[k];
    Series median, spread;
    median.label = measure.label;
    median.id = measure.id;
    median.color = SeriesColor(k == 0 ? 0 : 3);
    median.line = false;
    median.marker = k == 0 ? Marker::Circle : Marker::Square;
    spread.label = std::string(measure.label) + ": interquartile range";
    spread.id = std::string(measure.id) + "-spread";
    spread.color = median.color;
    spread.inLegend = false;
    for (const auto& [m, s] : by) {
      const std::vector<double>& values = s.*measure.values;
      if (values.empty()) continue;
      // Counted for the first measure only, as the second covers the same tasks and would count
      // them twice.
      if (k == 0) shown += values.size();
      const double x = slots.slot.at(m) + measure.offset;
      median.x.push_back(x);
      median.y.push_back(Quantile(values, 0.5));
      AddSegment(spread, {{x, Quantile(values, 0.25)}, {x, Quantile(values, 0.75)}});
    }
    if (median.x.empty()) continue;
    // The bar goes in before the marker so that the marker is drawn on top of it.
    chart.series.push_back(std::move(spread));
    chart.series.push_back(std::move(median));
  }
  chart.subtitle = TaskCount(shown, all) + " with an end point; median and interquartile range of each method";
  return chart;
}

Chart CallsChart(const std::vector<Result>& results) {
  Chart chart;
  chart.title = "Host calls against final error norm";
  chart.x.label = "host calls until the stop (log scale)";
  chart.x.logarithmic = true;
  chart.y.label = fmt::format("final error norm ({}, log scale)", kErrorNormUnit);
  chart.y.logarithmic = true;
  // Holds pointers into results, which must not change while the chart is being made.
  std::map<int, std::vector<const Result*>> byMethod;
  for (const Result& r : results) {
    if (r.endPoint) byMethod[r.method].push_back(&r);
  }
  std::size_t ran = 0, drawn = 0;
  for (const auto& [m, rs] : byMethod) ran += rs.size();
  // The methods share the limit equally, whatever their numbers of tasks: with seven methods each
  // may draw 571 points. The test for an empty map avoids a division by zero.
  const std::size_t perMethod = byMethod.empty() ? kScatterPoints : kScatterPoints / byMethod.size();
  // The tasks that ended without converging, marked over their method's
  // point: call-limit tasks pile up at the limit.
  Series stopped = EndingMarks(Outcome::Stopped);
  Series limited = EndingMarks(Outcome::CallLimit);
  for (const auto& [m, rs] : byMethod) {
    Series s;
    s.label = MethodLabel(m);
    s.id = fmt::format("method-{}", m);
    s.color = SeriesColor(m);
    s.line = false;
    s.marker = SeriesMarker(m);
    for (std::size_t i : EvenSample(rs.size(), perMethod)) {
      s.x.push_back(rs[i]->calls);
      s.y.push_back(rs[i]->errorNorm);
      // Marks are made only for the sampled tasks, so a mark always belongs to a point that is
      // drawn too.
      Series* mark = rs[i]->status == Outcome::Stopped ? &stopped : rs[i]->status == Outcome::CallLimit ? &limited
                                                                                                     : nullptr;
      if (mark != nullptr) {
        mark->x.push_back(rs[i]->calls);
        mark->y.push_back(rs[i]->errorNorm);
      }
    }
    drawn += s.x.size();
    chart.series.push_back(std::move(s));
  }
  // Under the methods' points, larger, so that each point keeps its colour.
  stopped.markerScale = limited.markerScale = 2.2;
  std::vector<Series> marks;
  if (!stopped.x.empty()) marks.push_back(std::move(stopped));
  if (!limited.x.empty()) marks.push_back(std::move(limited));
  chart.series.insert(chart.series.begin(), marks.begin(), marks.end());
  chart.subtitle = TaskCount(ran, results.size()) + " with an end point; one point per task";
  chart.notes = {"A large black x behind a point:", "the task stopped with a message;", "a large black down triangle:",
                 "it reached the call limit."};
  if (drawn < ran) {
    // Replaces the plain subtitle, since "one point per task" no longer holds once a method has
    // been sampled.
    chart.subtitle = fmt::format("{} of the {} tasks with an end point drawn: each method sampled evenly, at most "
                                 "{} points", drawn, ran, perMethod);
    chart.notes.push_back("A sample: every k-th task of");
    chart.notes.push_back("each method in file order.");
  }
  return chart;
}

// What an effect plot shows of the tasks at one parameter value.
enum class Measure { ErrorNorm, Calls, Evaluations };

double MeasureOf(const Result& r, Measure measure) {
  switch (measure) {
    case Measure::ErrorNorm: return r.errorNorm;
    case Measure::Calls: return r.calls;
    case Measure::Evaluations: return r.evaluations;
  }
  // Reached only for a value that is none of the enumerators.
  return kNaN;
}

const char* MeasureName(Measure measure) {
  switch (measure) {
    case Measure::ErrorNorm: return "final error norm";
    case Measure::Calls: return "host calls until the stop";
    case Measure::Evaluations: return "flow solves + adjoint sweeps";
  }
  return "";
}

// Per method, the tasks' measure at each value of the parameter.
using ValueTable = std::map<int, std::map<double, std::vector<double>>>;

// The methods that were run with more than one value of the parameter,
// with their tasks' measures at each value.
ValueTable SweptValues(const std::vector<Result>& results, const std::string& parameter, Measure measure) {
  ValueTable values;
  for (const Result& r : results) {
    const double v = r.parameters.at(parameter);
    if (!std::isfinite(v)) continue;
    // The entry is made before the end point is checked, so a value at which no task reached one
    // still counts as swept, with an empty list. If a method ran at 10 and 20 and all its tasks at
    // 20 failed to start, it is kept, and Quantile gives NaN for 20.
    std::vector<double>& at = values[r.method][v];
    const double x = MeasureOf(r, measure);
    if (r.endPoint && std::isfinite(x)) at.push_back(x);
  }
  for (auto it = values.begin(); it != values.end();) {
    // erase returns the iterator after the removed entry, so the loop goes on without touching the
    // one it invalidated. A method with a single value has no effect to show.
    it = it->second.size() < 2 ? values.erase(it) : std::next(it);
  }
  return values;
}

// A tick at every swept value, as the plan wrote it, when they are few
// enough to read.
std::vector<std::pair<double, std::string>> ValueTicks(const ValueTable& values) {
  std::set<double> all;
  for (const auto& [m, byValue] : values) {
    for (const auto& [v, xs] : byValue) all.insert(v);
  }
  std::vector<std::pair<double, std::string>> ticks;
  // With more than 16 different values over all methods, no ticks are given at all rather than
  // some of them.
  if (all.size() > 16) return ticks;
  for (double v : all) ticks.push_back({v, fmt::format("{:g}", v)});
  return ticks;
}

// For each method that was run with more than one value of the parameter:
// the median of the measure over its tasks at each value, with the
// interquartile range as a bar.
Chart EffectChart(const std::vector<Result>& results, const std::string& parameter, Measure measure) {
  // If no method swept the parameter the chart ends up without series, which is how SweepReport
  // knows to leave it out.
  const ValueTable values = SweptValues(results, parameter, measure);
  Chart chart;
  chart.title = fmt::format("Effect of the {} on the {}", ParameterLabel(parameter), MeasureName(measure));
  chart.x.logarithmic = LogarithmicParameter(parameter);
  chart.x.label = ParameterLabel(parameter) + (chart.x.logarithmic ? " (log scale)" : "");
  chart.x.ticks = ValueTicks(values);
  // Room beyond the first and the last value, so that their markers and
  // bars stand clear of the frame.
  chart.x.margin = 0.08;
  chart.y.label = measure == Measure::ErrorNorm
                      ? fmt::format("{} ({}, log scale)", MeasureName(measure), kErrorNormUnit)
                      : fmt::format("{} (count, log scale)", MeasureName(measure));
  chart.y.logarithmic = true;
  chart.notes = {"Marker: median over the method's", "tasks at the value; bar:", "interquartile range."};
  // Each method's points moved sideways by a small step of its own (a
  // share of the axis, in log10 on a log axis), so that the bars of
  // methods at the same value stand apart; the ticks keep the true values.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [m, byValue] : values) {
    for (const auto& [v, xs] : byValue) {
      const double a = chart.x.logarithmic ? std::log10(v) : v;
      lo = std::min(lo, a);
      hi = std::max(hi, a);
    }
  }
  const double step = 0.012 * (hi > lo ? hi - lo : 1.0);
  // Centres the group of methods on the true value. With three methods on a linear axis from 0 to
  // 10 the step is 0.12, and the value 5 is drawn at 4.88, 5 and 5.12. On a log axis a shift is a
  // factor, hence the multiplication. Here k is the place among the swept methods, not the method
  // code.
  auto dodged = [&](double v, std::size_t k) {
    const double by = (static_cast<double>(k) - (static_cast<double>(values.size()) - 1) / 2) * step;
    return chart.x.logarithmic ? v * std::pow(10.0, by) : v + by;
  };
  chart.notes.push_back("Methods side by side at each");
  chart.notes.push_back("value, so that their bars show.");
  std::size_t shown = 0, k = 0;
  for (const auto& [m, byValue] : values) {
    Series s, spread;
    s.label = MethodLabel(m);
    s.id = fmt::format("method-{}", m);
    s.color = SeriesColor(m);
    s.marker = SeriesMarker(m);
    spread.label = MethodLabel(m) + ": interquartile range";
    spread.id = fmt::format("method-{}-spread", m);
    spread.color = s.color;
    spread.lineWidth = 1.0;
    spread.inLegend = false;
    for (const auto& [v, xs] : byValue) {
      shown += xs.size();
      const double x = dodged(v, k);
      s.x.push_back(x);
      s.y.push_back(Quantile(xs, 0.5));
      AddSegment(spread, {{x, Quantile(xs, 0.25)}, {x, Quantile(xs, 0.75)}});
    }
    chart.series.push_back(std::move(spread));
    chart.series.push_back(std::move(s));
    ++k;
  }
  chart.subtitle = fmt::format("{} of the {} method{} that swept it; median and interquartile range of the {} at "
                               "each value",
                               TaskCount(shown, results.size()), values.size(), values.size() == 1 ? "" : "s",
                               MeasureName(measure));
  return chart;
}

// One row per parameter value and method: tasks, converged share, medians
// and quartiles.
std::string EffectCsv(const std::vector<Result>& results) {
  std::string csv =
      "parameter,value,method,tasks,converged_share,calls_median,calls_q1,calls_q3,evaluations_median,"
      "error_norm_median,error_norm_q1,error_norm_q3\n";
  for (const std::string& p : Parameters()) {
    // Grouped from all tasks that hold a finite value, whatever their ending, because the task
    // count and the converged share are over all of them.
    std::map<int, std::map<double, std::vector<const Result*>>> by;
    for (const Result& r : results) {
      const double v = r.parameters.at(p);
      if (std::isfinite(v)) by[r.method][v].push_back(&r);
    }
    for (const auto& [m, byValue] : by) {
      // The same rule as in SweptValues, so the rows cover the methods the effect charts show.
      if (byValue.size() < 2) continue;
      for (const auto& [v, rs] : byValue) {
        std::vector<double> calls, norms, evaluations;
        int converged = 0;
        for (const Result* r : rs) {
          converged += r->status == Outcome::Converged ? 1 : 0;
          // The quantiles take only tasks with an end point. Of four tasks at a value, two
          // converged, one stopped and one failed, the share is 0.5 while the medians rest on
          // three tasks.
          if (r->endPoint) {
            calls.push_back(r->calls);
            norms.push_back(r->errorNorm);
            evaluations.push_back(r->evaluations);
          }
        }
        calls = Finite(calls);
        norms = Finite(norms);
        evaluations = Finite(evaluations);
        csv += fmt::format("{},{:g},{},{},{:.6g},{},{},{},{},{},{},{}\n", p, v, m, rs.size(),
                           static_cast<double>(converged) / rs.size(), Cell(Quantile(calls, 0.5), "{:g}"),
                           Cell(Quantile(calls, 0.25), "{:g}"), Cell(Quantile(calls, 0.75), "{:g}"),
                           Cell(Quantile(evaluations, 0.5), "{:g}"), Cell(Quantile(norms, 0.5), "{:.6e}"),
                           Cell(Quantile(norms, 0.25), "{:.6e}"), Cell(Quantile(norms, 0.75), "{:.6e}"));
      }
    }
  }
  return csv;
}

}  // namespace

// Interpolates linearly between the two nearest sorted values: for 1, 2, 3, 4 and q = 0.25 the
// position is 0.75 and the result 1.75. q must lie in 0 to 1, and the values must be free of NaN.
// The vector is passed by value, so sorting leaves the caller's order alone.
double Quantile(std::vector<double> values, double q) {
  // Besides giving NaN for no values, this keeps the unsigned size() - 1 below from wrapping
  // round.
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(at));
  // At q = 1 the position is the last index and one further would be past the end; the minimum
  // makes both neighbours the same value.
  const std::size_t above = std::min(values.size() - 1, below + 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

int SweepReport(const ReportOptions& o) {
  const std::vector<Result> results = ReadResults(o.results, o.plan);
  // Thrown before the directory is made, so a results file without usable lines leaves nothing
  // behind.
  if (results.empty()) throw UsageError(fmt::format("{}: no result lines", o.results));
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(o.out, ec);
  // The return value of create_directories is no guide, since it is false for a directory that
  // already exists; the error code and the check of the path decide.
  if (ec || !fs::is_directory(o.out)) {
    throw UsageError(fmt::format("--out: cannot make the directory {}: {}", o.out, ec.message()));
  }
  const fs::path dir(o.out);
  const auto by = Summaries(results);
  const std::string table = MethodTable(by);

  std::vector<std::pair<std::string, std::string>> files = {
      {"methods.txt", table},
      {"methods.csv", MethodCsv(by)},
      {"error-norm-by-method.svg", RenderSvg(BoxChart(by, results.size()))},
      {"cost-by-method.svg", RenderSvg(CostChart(by, results.size()))},
      {"calls-vs-error-norm.svg", RenderSvg(CallsChart(results))},
  };
  for (const std::string& p : Parameters()) {
    const Chart norms = EffectChart(results, p, Measure::ErrorNorm);
    // One chart decides for all three: which methods are kept depends on the values they were run
    // with, not on the measure, so the other two have series exactly when this one does.
    if (norms.series.empty()) continue;
    files.push_back({fmt::format("effect-of-{}.svg", p), RenderSvg(norms)});
    files.push_back({fmt::format("effect-of-{}-on-calls.svg", p), RenderSvg(EffectChart(results, p, Measure::Calls))});
    files.push_back({fmt::format("effect-of-{}-on-evaluations.svg", p),
                     RenderSvg(EffectChart(results, p, Measure::Evaluations))});
  }
  files.push_back({"parameters.csv", EffectCsv(results)});
  // Writing starts only after all tables and charts have been made, so an exception while making
  // one leaves the files of an earlier report as they were.
  for (const auto& [name, text] : files) WriteFileAtomically((dir / name).string(), text);

  std::fputs(table.c_str(), stdout);
  std::printf("\n");
  for (const auto& [name, text] : files) std::printf("wrote %s\n", (dir / name).string().c_str());
  return 0;
}

}  // namespace tarvesk::host::sweep
