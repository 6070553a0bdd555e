// tarvesk compare: the seven methods on one reference, a table and plots.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "Inputs.h"
#include "Library.h"
#include "SvgChart.h"
#include "TaskRun.h"
#include "interface/ControlCurve.h"
#include "interface/TaskState.h"

namespace tarvesk::host {

namespace {

// One method's whole run. The charts, both CSV tables and the printed table are all drawn from
// these records, so nothing is run twice.
struct MethodRun {
  int method = 0;
  TaskResult result;
};

// A failed run is described by the message of its last record, so its call list must not be empty.
std::string OutcomeText(const TaskResult& r) {
  switch (r.outcome) {
    case Outcome::Converged: return "converged";
    case Outcome::Failed: return r.calls.back().message;
    case Outcome::CallLimit: return "no stop within --max-calls";
  }
  return {};
}

std::string MethodLabel(int method) { return fmt::format("{} {}", method, MethodName(method)); }

// The reference roughness at the 13 nodes, by the library's own
// interpolation of the host curve.
std::vector<double> ReferenceAtNodes(const HostCurve& curve) {
  // A scratch task state that lives only for this interpolation; no method's run sees it.
  auto task = std::make_unique<TaskState>();
  std::array<Real64, kControlPointCount> hostY{};
  for (int i = 0; i < kControlPoints; ++i) hostY[i] = curve[i];
  // The conversion has to come first: the interpolation takes its curve from the task state, not
  // from an argument, and leaves the node values in Roughness.
  ConvertHostCurve(*task, hostY);
  InterpolateControlCurve(*task, kControlPointCount, 2);
  std::vector<double> n(kNodes);
  for (int j = 0; j < kNodes; ++j) n[j] = static_cast<double>(task->Roughness[j]);
  return n;
}

// Builds either convergence chart from the same runs. The flag switches the title, the axis label
// and the plotted value together, while ids and colours depend on the method alone and so match
// between the two charts.
Chart HistoryChart(const std::vector<MethodRun>& runs, bool errorNorm, const std::string& subtitle) {
  Chart chart;
  chart.title = errorNorm ? "Error norm: distance to the reference roughness" : "Misfit functional";
  chart.subtitle = subtitle;
  chart.x.label = "iteration (0 = initial guess 0.035)";
  chart.x.min = 0;
  chart.y.label = errorNorm ? "error norm (log scale)" : "functional J (log scale)";
  chart.y.logarithmic = true;
  for (const MethodRun& run : runs) {
    Series s;
    s.label = MethodLabel(run.method);
    s.id = fmt::format("method-{}", run.method);
    s.color = SeriesColor(run.method);
    for (const CallReport& r : run.result.calls) {
      // The record of the initial guess has iteration count 1, so subtracting one puts it at x =
      // 0; a count of 12 is drawn at 11.
      s.x.push_back(r.iterationCount - 1);
      s.y.push_back(static_cast<double>(errorNorm ? r.errorNorm : r.functional));
    }
    chart.series.push_back(std::move(s));
  }
  return chart;
}

// Layers three kinds of series: the reference at the nodes, its control points, and each method's
// last record. Host values go through HostToRoughness, so they share the axis with the node
// values.
Chart RoughnessChart(const std::vector<MethodRun>& runs, const HostCurve& curve, const std::string& subtitle) {
  Chart chart;
  chart.title = "Reference and final roughness along the reach";
  chart.subtitle = subtitle;
  chart.x.label = "distance along the reach (km)";
  chart.x.min = 0;
  chart.x.max = 20;
  chart.y.label = "Manning roughness n (s/m^(1/3))";
  chart.notes = {"Final curves: the seven points of each", "method's last record. Their end points",
                 "are extrapolated from nodes 1-2 and", "10-11, as the record reports them."};

  Series ref;
  ref.label = "reference (interpolated)";
  ref.id = "reference";
  ref.color = "#000000";
  ref.lineWidth = 2.4;
  ref.dash = "7,4";
  const std::vector<double> nodes = ReferenceAtNodes(curve);
  for (int j = 0; j < kNodes; ++j) {
    ref.x.push_back(NodeKm(j));
    ref.y.push_back(nodes[j]);
  }
  chart.series.push_back(ref);

  Series points;
  points.label = "reference control points";
  points.id = "reference-points";
  points.color = "#000000";
  // Markers only: the dashed reference series already shows the curve between these points.
  points.line = false;
  points.marker = Marker::Circle;
  for (int i = 1; i <= kControlPoints; ++i) {
    points.x.push_back(ControlPointKm(i));
    // Control points are numbered from 1 but stored from 0, so point 1 takes curve[0] and point 7
    // takes curve[6].
    points.y.push_back(static_cast<double>(HostToRoughness(curve[i - 1])));
  }
  chart.series.push_back(points);

  for (const MethodRun& run : runs) {
    Series s;
    s.label = MethodLabel(run.method);
    s.id = fmt::format("method-{}", run.method);
    s.color = SeriesColor(run.method);
    s.lineWidth = 1.2;
    s.marker = SeriesMarker(run.method);
    // Only the last record is drawn, whatever the outcome, so a method that failed or hit the call
    // limit still gets a curve. The run must hold at least one call.
    const CallReport& last = run.result.calls.back();
    for (int i = 1; i <= kControlPoints; ++i) {
      s.x.push_back(ControlPointKm(i));
      s.y.push_back(static_cast<double>(HostToRoughness(last.points[i - 1].Y)));
    }
    chart.series.push_back(std::move(s));
  }
  return chart;
}

std::string SummaryCsv(const std::vector<MethodRun>& runs) {
  std::string text = "method,name,calls,iteration_count,error_norm,functional,seconds,outcome,message\n";
  for (const MethodRun& run : runs) {
    const CallReport& last = run.result.calls.back();
    // Fixed words rather than OutcomeText, which gives the message itself for a failure; here the
    // message has its own column.
    const char* outcome = run.result.outcome == Outcome::Converged ? "converged"
                          : run.result.outcome == Outcome::Failed  ? "failed"
                                                                   : "call-limit";
    // The format .20e writes 21 significant digits, more than a double can hold, so the tables
    // keep more of the values than the charts do. The quotes keep a comma in a message from
    // splitting the row.
    text += fmt::format("{},{},{},{},{:.20e},{:.20e},{:.6f},{},\"{}\"\n", run.method, MethodName(run.method),
                        run.result.calls.size(), last.iterationCount, last.errorNorm, last.functional,
                        run.result.seconds, outcome, last.hasMessage ? last.message : "");
  }
  return text;
}

// One row per call, in call order within each method; the method column links the rows to those of
// the summary.
std::string HistoryCsv(const std::vector<MethodRun>& runs) {
  std::string text = "method,call,iteration_count,functional,error_norm,stop_flag,iterate_complete\n";
  for (const MethodRun& run : runs) {
    for (const CallReport& r : run.result.calls) {
      text += fmt::format("{},{},{},{:.20e},{:.20e},{},{}\n", run.method, r.call, r.iterationCount, r.functional,
                          r.errorNorm, r.stopFlag, r.iterateComplete);
    }
  }
  return text;
}

}  // namespace

// Checks the arguments, runs the methods in turn, prints the table, then writes the files. A
// method that fails or reaches the limit does not end the comparison; it only affects the returned
// status.
int CompareCommand(const CompareOptions& options) {
  const TaskInputs base = CheckTaskOptions(options.task);
  const std::string path = LibraryPath(options.task);
  CheckLibraryFile(path);
  namespace fs = std::filesystem;
  std::error_code ec;
  if (options.out.empty()) throw UsageError("--out: the directory name is empty");
  // A missing directory is accepted here and created after the runs. With an error code, exists
  // returns false instead of throwing, so a path that cannot be examined is left to
  // create_directories.
  if (fs::exists(options.out, ec) && !fs::is_directory(options.out, ec)) {
    throw UsageError(fmt::format("--out: {} exists and is not a directory", options.out));
  }

  // The running call counter is shown only on a terminal; redirected stderr gets just the closing
  // line of each method.
  const bool interactive = isatty(fileno(stderr)) != 0;
  std::vector<MethodRun> runs;
  bool warnedLoaded = false;
  for (int method = 0; method < kMethodCount; ++method) {
    // Each method starts from a fresh copy of the checked inputs, so the runs differ in the method
    // code alone.
    TaskInputs inputs = base;
    inputs.method = method;
    MethodRun run;
    run.method = method;
    {
      // A freshly loaded library for every method: no state, and no message,
      // of an earlier task reaches this one.
      TaskLibrary library(path);
      run.result = RunToStop(library, inputs, options.task.maxCalls, [&](const CallReport& r) {
        // Shows every fifth call and the stopping one. The carriage return rewrites the same
        // terminal line, and the flush is needed because no newline ends it.
        if (interactive && (r.call % 5 == 0 || r.stopFlag)) {
          std::fprintf(stderr, "\r[%d/%d] method %d %-30s call %d", method + 1, kMethodCount, method,
                       MethodName(method), r.call);
          std::fflush(stderr);
        }
      });
    }
    // This has to stay outside the block above: only once library is destroyed does a library that
    // is still loaded mean that state can carry over. The warning is given once, not per method.
    if (!warnedLoaded && TaskLibrary::StillLoaded(path)) {
      std::fprintf(stderr, "tarvesk: warning: %s stayed loaded; a message of one method may reach the next\n",
                   path.c_str());
      warnedLoaded = true;
    }
    std::fprintf(stderr, "%s[%d/%d] method %d %-30s %5zu calls  %7.3f s  %s\n", interactive ? "\r" : "", method + 1,
                 kMethodCount, method, MethodName(method), run.result.calls.size(), run.result.seconds,
                 OutcomeText(run.result).c_str());
    std::fflush(stderr);
    // The run is moved away here, so its last use must come before this line.
    runs.push_back(std::move(run));
  }

  // The results go to stdout and the progress to stderr, so redirecting one leaves the other
  // apart.
  std::printf("Reference %s; curvature %s, forcing %s, history %d, inner steps %d\n\n",
              DescribeCurve(base.curve).c_str(), options.task.curvature.c_str(), options.task.forcing.c_str(),
              base.history, base.inner);
  std::printf("%s\n", fmt::format("{:<32} {:>6} {:>17} {:>17} {:>9}  {}", "method", "calls", "final error norm",
                                  "final functional", "time (s)", "message")
                          .c_str());
  int status = 0;
  for (const MethodRun& run : runs) {
    const CallReport& last = run.result.calls.back();
    std::string message = last.hasMessage ? last.message : "";
    if (run.result.outcome == Outcome::CallLimit) message = "(no stop within --max-calls) " + message;
    std::printf("%s\n", fmt::format("{:<32} {:>6} {:>17.10e} {:>17.10e} {:>9.3f}  {}", MethodLabel(run.method),
                                    run.result.calls.size(), last.errorNorm, last.functional, run.result.seconds,
                                    message)
                            .c_str());
    const int s = ExitStatus(run.result.outcome);
    // The call limit outranks a failure and a failure outranks convergence, in whatever order they
    // occur: statuses 0, 1, 3, 1 give 3, as the last 1 finds status already nonzero.
    if (s == 3 || (s == 1 && status == 0)) status = s;
  }

  // An existing directory is no error here, and missing parents are created too. By now the table
  // has been printed, so a failure loses the files but not the results on stdout.
  fs::create_directories(options.out, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", options.out, ec.message()));
  const std::string subtitle =
      fmt::format("reference {}; curvature {}, forcing {}, history {}, inner steps {}", DescribeCurve(base.curve),
                  options.task.curvature, options.task.forcing, base.history, base.inner);
  const fs::path dir(options.out);
  // Every text is built before the first file is written, so an exception while rendering leaves
  // the earlier files untouched. The writes themselves are separate: if one throws, those before
  // it stay.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"error-norm.svg", RenderSvg(HistoryChart(runs, true, subtitle))},
      {"functional.svg", RenderSvg(HistoryChart(runs, false, subtitle))},
      {"roughness.svg", RenderSvg(RoughnessChart(runs, base.curve, subtitle))},
      {"summary.csv", SummaryCsv(runs)},
      {"history.csv", HistoryCsv(runs)},
  };
  for (const auto& [name, text] : files) WriteFileAtomically((dir / name).string(), text);
  std::printf("\nPlots: %s, %s, %s\nTables: %s, %s\n", (dir / "error-norm.svg").c_str(),
              (dir / "functional.svg").c_str(), (dir / "roughness.svg").c_str(), (dir / "summary.csv").c_str(),
              (dir / "history.csv").c_str());
  return status;
}

}  // namespace tarvesk::host
