// tarvesk run: one task, the record shown after every call.

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "Commands.h"
#include "Inputs.h"
#include "Library.h"
#include "TaskRun.h"

namespace tarvesk::host {

// Parses the texts of the curve and the two reals and copies history and inner as they are. The
// method is not set here: the caller fills it in afterwards, as RunCommand does.
TaskInputs CheckTaskOptions(const TaskOptions& o) {
  TaskInputs in;
  in.curve = ParseCurve("--curve", o.curve);
  in.curvature = ParseReal("--curvature", o.curvature);
  // Written as a negated conjunction so that a NaN, for which both comparisons are false, is
  // refused as well. The bounds themselves are refused too.
  if (!(in.curvature > 0 && in.curvature < 1)) {
    throw UsageError(fmt::format("--curvature: {} is outside 0 < c < 1", o.curvature));
  }
  in.forcing = ParseReal("--forcing", o.forcing);
  if (!(in.forcing > 0 && in.forcing < 1)) {
    throw UsageError(fmt::format("--forcing: {} is outside 0 < f < 1", o.forcing));
  }
  in.history = o.history;
  in.inner = o.inner;
  return in;
}

std::string LibraryPath(const TaskOptions& o) { return o.library.empty() ? DefaultLibraryPath() : o.library; }

namespace {

// 21 significant digits: enough for an extended real to read back exactly.
std::string Exact(long double v) { return fmt::format("{:.20e}", v); }

// The functional and the error norm each appear twice: as a JSON number, rounded to double, and as
// a string whose digits keep the extended value.
nlohmann::ordered_json ReportJson(const CallReport& r) {
  nlohmann::ordered_json j;
  j["call"] = r.call;
  j["iteration_count"] = r.iterationCount;
  j["functional"] = static_cast<double>(r.functional);
  j["functional_extended"] = Exact(r.functional);
  j["error_norm"] = static_cast<double>(r.errorNorm);
  j["error_norm_extended"] = Exact(r.errorNorm);
  j["stop_flag"] = r.stopFlag;
  j["iterate_complete"] = r.iterateComplete;
  j["point_count"] = r.pointCount;
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const ControlPoint& p : r.points) points.push_back({{"x", p.X}, {"y", p.Y}});
  j["points"] = points;
  // A call without a message gives null, which a reader can tell apart from an empty message.
  j["message"] = r.hasMessage ? nlohmann::ordered_json(r.message) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string CsvQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted CSV field is written twice, so a"b becomes "a""b". Commas and line
    // breaks need no change once the field is quoted.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvHeader() {
  std::string h = "call,iteration_count,functional,error_norm,stop_flag,iterate_complete,point_count";
  // The index is used twice per point, so i = 1 appends ",x1,y1". The columns must stay in the
  // order in which CsvRow writes them: seven fixed fields, an x,y pair per point, then the
  // message.
  for (int i = 1; i <= kControlPoints; ++i) h += fmt::format(",x{0},y{0}", i);
  return h + ",message";
}

std::string CsvRow(const CallReport& r) {
  std::string row = fmt::format("{},{},{},{},{},{},{}", r.call, r.iterationCount, Exact(r.functional),
                                Exact(r.errorNorm), r.stopFlag, r.iterateComplete, r.pointCount);
  for (const ControlPoint& p : r.points) row += fmt::format(",{},{}", p.X, p.Y);
  // Without a message the last field is empty and unquoted, but its comma is still written, so the
  // column count matches the header.
  return row + "," + (r.hasMessage ? CsvQuote(r.message) : std::string());
}

// The column widths 5, 9, 17, 17 and 4 repeat those of the heading that RunCommand prints; change
// both together.
std::string TextRow(const CallReport& r) {
  return fmt::format("{:>5}  {:>9}  {:>17.10e}  {:>17.10e}  {:>4}", r.call, r.iterationCount, r.functional,
                     r.errorNorm, r.stopFlag);
}

void PrintSummary(const TaskInputs& in, const TaskResult& result, int maxCalls) {
  // Needs at least one report, as back() on an empty vector is undefined; the call limit must
  // therefore be 1 or more.
  const CallReport& last = result.calls.back();
  std::printf("\n");
  switch (result.outcome) {
    case Outcome::Converged:
      std::printf("Converged: the stop flag was set after %d calls (iteration count %d), no message.\n",
                  static_cast<int>(result.calls.size()), last.iterationCount);
      break;
    case Outcome::Failed:
      std::printf("Failed: the task stopped after %d calls (iteration count %d) with a message.\n",
                  static_cast<int>(result.calls.size()), last.iterationCount);
      break;
    case Outcome::CallLimit:
      std::printf("Call limit: no stop flag after %d calls (--max-calls %d); the task was left running.\n",
                  static_cast<int>(result.calls.size()), maxCalls);
      break;
  }
  std::printf("\nRoughness at the control points (reference as passed, final as the last record holds it):\n");
  std::printf("%s\n", fmt::format("{:>5}  {:>6}  {:>7}  {:>11}  {:>11}  {:>11}  {:>11}  {:>11}", "point", "x km",
                                  "host X", "reference Y", "final Y", "reference n", "final n", "final-ref n")
                          .c_str());
  for (int i = 0; i < kControlPoints; ++i) {
    // Both curves hold host Y values, so both go through HostToRoughness before they are
    // subtracted; the last column is a difference of roughness, not of Y.
    const long double refN = HostToRoughness(in.curve[i]);
    const long double finN = HostToRoughness(last.points[i].Y);
    std::printf("%s\n", fmt::format("{:>5}  {:>6.3f}  {:>7.2f}  {:>11.4f}  {:>11.4f}  {:>11.6f}  {:>11.6f}  {:>+11.2e}",
                                    i + 1, ControlPointKm(i + 1), last.points[i].X, in.curve[i], last.points[i].Y,
                                    refN, finN, finN - refN)
                            .c_str());
  }
  std::printf("Final error norm %s, functional %s.\n", fmt::format("{:.10e}", last.errorNorm).c_str(),
              fmt::format("{:.10e}", last.functional).c_str());
  if (last.hasMessage) std::printf("Message: %s\n", last.message.c_str());
}

}  // namespace

int RunCommand(const RunOptions& options) {
  TaskInputs inputs = CheckTaskOptions(options.task);
  inputs.method = options.method;
  // Loading comes after the option checks and before the first output, so a bad option or a
  // library that does not load throws without leaving a heading on stdout.
  TaskLibrary library(LibraryPath(options.task));

  if (options.format == TableFormat::Text) {
    std::printf("Method %d (%s), reference %s\n", inputs.method, MethodName(inputs.method),
                DescribeCurve(inputs.curve).c_str());
    std::printf("Curvature %s, forcing %s, history %d, inner steps %d; library %s\n", options.task.curvature.c_str(),
                options.task.forcing.c_str(), inputs.history, inputs.inner, library.Path().c_str());
    std::printf("Each record reports the iterate before the call's own iteration (iteration count - 1).\n\n");
    std::printf("%s\n", fmt::format("{:>5}  {:>9}  {:>17}  {:>17}  {:>4}", "call", "iteration", "functional",
                                    "error norm", "stop")
                            .c_str());
  } else if (options.format == TableFormat::Csv) {
    std::printf("%s\n", CsvHeader().c_str());
  }
  // Piped output is block buffered, so without this flush a reader would not see the heading until
  // the first record is flushed.
  std::fflush(stdout);

  // RunToStop invokes this after each call, so a record is shown as soon as it exists rather than
  // at the end of the run.
  const TaskResult result = RunToStop(library, inputs, options.task.maxCalls, [&](const CallReport& r) {
    std::string line;
    switch (options.format) {
      case TableFormat::Text: line = TextRow(r); break;
      case TableFormat::Json:
        // Indent -1 keeps the object on one line, one record per line. The replace handler
        // substitutes invalid UTF-8 in a message, where the default handler would throw in the
        // middle of the run.
        line = ReportJson(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        break;
      case TableFormat::Csv: line = CsvRow(r); break;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  // Text output ends with a summary of any outcome. For JSON and CSV a failure or a reached limit
  // goes to stderr, so that stdout holds records only; a converged run adds nothing.
  if (options.format == TableFormat::Text) {
    PrintSummary(inputs, result, options.task.maxCalls);
  } else if (result.outcome == Outcome::Failed) {
    std::fprintf(stderr, "tarvesk: the task stopped with the message: %s\n", result.calls.back().message.c_str());
  } else if (result.outcome == Outcome::CallLimit) {
    std::fprintf(stderr, "tarvesk: no stop flag after %d calls (--max-calls)\n", options.task.maxCalls);
  }
  return ExitStatus(result.outcome);
}

}  // namespace tarvesk::host
