/*
 * Turns a set of finished runs into three SVG charts and two CSV tables and writes them to one
 * directory. WriteRunFiles drives it: the chart builders fill Chart values that RenderSvg turns to
 * text, the CSV functions format rows, and WriteFileAtomically stores each result. Per-call
 * history is read from a run's task.calls, end results from its result. CheckOutputDirectory
 * belongs before the runs, because WriteRunFiles does not create the directory. The set of runs
 * must not be empty, since both chart builders take their subtitle from the first run.
 */
#include "RunFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CurveRoughness.h"
#include "SolveCosts.h"
#include "Inputs.h"
#include "SvgChart.h"
#include "Units2/interface/IterationDriver.h"
#include "Utf8Paths.h"
#include "Version.h"

namespace tarvesk::host {

namespace {

namespace fs = std::filesystem;

std::string MethodLabel(int method) { return fmt::format("{} {}", method, MethodName(method)); }

// A series for one run: its method's label, id and colour.
Series MethodSeries(const ReportedRun& run) {
  Series s;
  const int method = run.result.settings.inputs.method;
  s.label = MethodLabel(method);
  s.id = fmt::format("method-{}", method);
  // The colour follows the method code and not the run's place in the list, so a method keeps its
  // colour in every chart whichever other runs are reported.
  s.color = SeriesColor(method);
  return s;
}

// Maps how a run ended to the shape drawn at its last point. kEndMarkerNotes explains these shapes
// in words, so the two must change together.
Marker EndMarker(Outcome status) {
  switch (status) {
    case Outcome::Converged: return Marker::Circle;
    case Outcome::Stopped:
    case Outcome::FailedToStart: return Marker::Cross;
    case Outcome::CallLimit: return Marker::TriangleDown;
    default: break;
  }
  return Marker::Cross;
}

// Split by hand into short entries, because the legend prints each note as one line and does not
// wrap.
const std::vector<std::string> kEndMarkerNotes = {"Large end markers: circle converged,",
                                                  "cross stopped with a message,",
                                                  "down triangle call limit reached."};

// The small print of the runs' warnings: a line per warning, named by method.
std::vector<std::string> WarningNotes(const std::vector<ReportedRun>& runs) {
  // Notes keep the order of the runs, then of each run's warnings; a run without warnings adds
  // none.
  std::vector<std::string> notes;
  for (const ReportedRun& run : runs) {
    for (const std::string& w : run.result.warnings) {
      notes.push_back(fmt::format("Warning, method {}: {}", run.result.settings.inputs.method, w));
    }
  }
  return notes;
}

// A run's end label: how it ended, and that it warns.
std::string EndLabel(const RunResult& r) {
  // Two warnings on a converged run give its outcome word followed by "(2 warnings)"; one gives
  // "(1 warning)".
  if (r.warnings.empty()) return OutcomeWord(r.status);
  return fmt::format("{} ({} warning{})", OutcomeWord(r.status), r.warnings.size(), r.warnings.size() == 1 ? "" : "s");
}

// Describes a single run. The charts pass the first one, so its curve, settings, method and
// version head the whole chart.
std::string Subtitle(const ReportedRun& run) {
  const TaskInputs& in = run.result.settings.inputs;
  return fmt::format("reference {}; {}; tarvesk {}", DescribeCurve(in.curve), SettingsText(in, {in.method}),
                     run.result.version);
}

// Why a history chart shows little: every run failed to start (the first
// call already stopped), or no value is left that a log axis can show.
std::vector<std::string> HistoryMessage(const std::vector<ReportedRun>& runs, bool errorNorm) {
  // The two checks below are independent: runs that failed to start and also left no positive
  // value get both messages, three lines in all.
  std::vector<std::string> lines;
  const bool noneStarted = std::all_of(runs.begin(), runs.end(), [](const ReportedRun& run) {
    return run.result.status == Outcome::FailedToStart;
  });
  // all_of is true for an empty list, so the second test is what keeps runs.front() valid here.
  if (noneStarted && !runs.empty()) {
    lines.push_back(runs.size() == 1 ? "The method failed to start: its first call stopped with"
                                     : "Every method failed to start: the first call stopped with");
    // With several failed runs the first one's message is quoted for all of them.
    lines.push_back("\"" + runs.front().result.message + "\"");
  }
  bool drawable = false;
  for (const ReportedRun& run : runs) {
    for (const CallReport& r : run.task.calls) {
      // Tested after narrowing to double, as the value is plotted: an extended value too small for
      // a double becomes 0 and cannot be drawn either.
      const double v = static_cast<double>(errorNorm ? r.errorNorm : r.functional);
      if (std::isfinite(v) && v > 0) drawable = true;
    }
  }
  if (!drawable) {
    lines.push_back(errorNorm ? "The error norm is 0 in every record: nothing to draw on a log scale."
                              : "The functional is 0 in every record: nothing to draw on a log scale.");
  }
  return lines;
}

// Builds either history chart: errorNorm chooses the quantity on the y axis, xAxis what it is
// plotted against. A run becomes one series with a point per call, closed by an end marker.
Chart HistoryChart(const std::vector<ReportedRun>& runs, bool errorNorm, XAxis xAxis) {
  Chart chart;
  chart.title = errorNorm ? "Error norm: distance to the reference roughness" : "Misfit functional";
  chart.subtitle = Subtitle(runs.front());
  chart.x.label = xAxis == XAxis::Solves ? "flow solves (nfev, count)" : "iteration (count; 0 = initial guess 0.035)";
  // Pins the left end at 0, so the axis starts there even when the first plotted point lies
  // further right.
  chart.x.min = 0;
  chart.x.wholeNumbers = true;
  chart.message = HistoryMessage(runs, errorNorm);
  chart.y.label = errorNorm ? fmt::format("error norm ({}, log scale)", kErrorNormUnit)
                            : fmt::format("functional J ({}, log scale)", kFunctionalUnit);
  chart.y.logarithmic = true;
  chart.notes = kEndMarkerNotes;
  const std::vector<std::string> warnings = WarningNotes(runs);
  chart.notes.insert(chart.notes.end(), warnings.begin(), warnings.end());
  for (const ReportedRun& run : runs) {
    Series s = MethodSeries(run);
    s.endMarker = EndMarker(run.result.status);
    s.endLabel = EndLabel(run.result);
    for (const CallReport& r : run.task.calls) {
      if (xAxis == XAxis::Solves) {
        // A call without a solve count has no place on this axis. RunToStop clears the counts of
        // all calls when one is unknown, so such a run has no points at all here.
        if (!r.nfev) continue;
        s.x.push_back(static_cast<double>(*r.nfev));
      } else {
        // The record counts from 1 at the initial guess, so a count of 1 is plotted at 0 and a
        // count of 6 at 5. HistoryCsv and its nit column shift it in the same way.
        s.x.push_back(r.iterationCount - 1);
      }
      s.y.push_back(static_cast<double>(errorNorm ? r.errorNorm : r.functional));
    }
    chart.series.push_back(std::move(s));
  }
  return chart;
}

// Series are drawn in the order they are added, so the reference and the initial guess come first
// and the runs' curves lie over them.
Chart RoughnessChart(const std::vector<ReportedRun>& runs, const HostCurve& curve) {
  Chart chart;
  chart.title = "Reference, initial guess and final roughness along the reach";
  chart.subtitle = Subtitle(runs.front());
  chart.x.label = "distance along the reach (km)";
  // Both ends are fixed, so the data cannot widen the axis: it spans 0 to 20 with a tick every 5.
  chart.x.min = 0;
  chart.x.max = 20;
  chart.y.label = fmt::format("Manning roughness n ({})", kRoughnessUnit);
  chart.notes = {"Final curves: the 13 node roughnesses", "where each task ended (final_roughness;",
                 "interpolated from the reported curve", "for a library that does not give them).",
                 "The record's own end points are", "extrapolated from nodes 1-2 and 10-11."};
  const std::vector<std::string> warnings = WarningNotes(runs);
  chart.notes.insert(chart.notes.end(), warnings.begin(), warnings.end());

  Series ref;
  ref.label = "reference (interpolated)";
  ref.id = "reference";
  ref.color = "#000000";
  ref.lineWidth = 2.4;
  ref.dash = "7,4";
  // The reference is evaluated at the same nodes as the runs' curves, so the lines can be compared
  // node by node.
  const NodeVector nodes = RoughnessAtNodes(curve);
  for (int j = 0; j < kNodes; ++j) {
    ref.x.push_back(NodeKm(j));
    ref.y.push_back(static_cast<double>(nodes[j]));
  }
  chart.series.push_back(ref);

  Series points;
  points.label = "reference control points";
  points.id = "reference-points";
  points.color = "#000000";
  // Markers alone: joining the control points would draw a second reference line beside the
  // interpolated one.
  points.line = false;
  points.marker = Marker::Circle;
  for (const CurvePoint& p : ReferencePoints(curve)) {
    points.x.push_back(p.xKm);
    points.y.push_back(p.roughness);
  }
  chart.series.push_back(points);

  // Where every method starts: the same roughness at every node.
  Series guess;
  guess.label = fmt::format("initial guess n = {}", static_cast<double>(kInitialRoughness));
  guess.id = "initial-guess";
  guess.color = "#7f7f7f";
  guess.lineWidth = 1.4;
  guess.dash = "2,3";
  // The guess is constant, so two points across the full axis are enough.
  guess.x = {0.0, 20.0};
  guess.y = {static_cast<double>(kInitialRoughness), static_cast<double>(kInitialRoughness)};
  chart.series.push_back(guess);

  for (const ReportedRun& run : runs) {
    Series s = MethodSeries(run);
    s.lineWidth = 1.2;
    s.marker = SeriesMarker(run.result.settings.inputs.method);
    // This chart sets no end marker or end label, so the legend entry is where a warning shows.
    if (!run.result.warnings.empty()) s.label += " (warns)";
    for (int j = 0; j < kNodes; ++j) {
      s.x.push_back(NodeKm(j));
      s.y.push_back(run.result.finalRoughness[j]);
    }
    chart.series.push_back(std::move(s));
  }
  return chart;
}

// An unknown count gives an empty cell, which keeps it apart from a counted 0.
std::string Count(const std::optional<long long>& n) { return n ? fmt::format("{}", *n) : std::string(); }

std::string Cost(const std::optional<double>& c) { return c ? fmt::format("{:.2f}", *c) : std::string(); }

}  // namespace

// Turns a "b", c into "a ""b"", c". Commas and line breaks pass unchanged, since the outer quotes
// keep them inside the field.
std::string CsvQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CheckOutputDirectory(const std::string& option, const std::string& dir) {
  if (dir.empty()) throw UsageError(option + ": the directory name is empty");
  // The error_code overloads report failure here instead of throwing filesystem_error, so the
  // caller sees a UsageError that names the option.
  std::error_code ec;
  const fs::path path = PathFromUtf8(dir);
  if (fs::exists(path, ec) && !fs::is_directory(path, ec)) {
    throw UsageError(fmt::format("{}: {} exists and is not a directory", option, dir));
  }
  // Creates missing parents too, and reports no error for a directory that is already there.
  fs::create_directories(path, ec);
  if (ec) throw UsageError(fmt::format("{}: cannot create {}: {}", option, dir, ec.message()));
  // Creating a real file and removing it tests what permission bits alone may not tell, such as a
  // read-only file system.
  const std::string probe = Utf8FromPath(path / ".tarvesk-write-check");
  std::FILE* f = OpenFile(probe, "wb");
  if (f == nullptr) {
    throw UsageError(fmt::format("{}: cannot write into {}: {}", option, dir, std::strerror(errno)));
  }
  std::fclose(f);
  RemoveFile(probe);
}

// The header, the row format below and LeastSquaresSummaryRow must agree on 17 columns in the same
// order. The units in the header are {0} for both error norms, {1} for the functional and {2} for
// the cost.
std::string SummaryCsv(const std::vector<ReportedRun>& runs) {
  std::string text = fmt::format(
      "method,name,status,success,nit,nfev,njev,calls,error_norm [{0}],initial_error_norm [{0}],fun [{1}],"
      "wall_time [s],version,message,cost [{2}],final_roughness_source,warnings\n",
      kErrorNormUnit, kFunctionalUnit, kCostUnit);
  for (const ReportedRun& run : runs) {
    const RunResult& r = run.result;
    std::string warnings;
    // Warnings share one cell, joined as "first; second".
    for (const std::string& w : r.warnings) warnings += (warnings.empty() ? "" : "; ") + w;
    // A task that computed no functional leaves its cell empty (RunResult.h).
    const std::string fun = r.functional ? fmt::format("{:.20e}", *r.functional) : std::string();
    // Values in .20e carry 21 significant digits, so an extended real reads back exactly. Free
    // text goes through CsvQuote; numbers and the fixed words go in bare.
    text += fmt::format("{},{},{},{},{},{},{},{},{:.20e},{:.20e},{},{:.6f},{},{},{},{},{}\n",
                        r.settings.inputs.method, MethodName(r.settings.inputs.method), OutcomeWord(r.status),
                        r.success ? "true" : "false", r.nit, Count(r.nfev), Count(r.njev), r.calls, r.errorNorm,
                        r.initialErrorNorm, fun, r.seconds, r.version, CsvQuote(r.message),
                        Cost(SolveEquivalents(r.nfev, r.njev)), CsvQuote(r.finalRoughnessSource),
                        CsvQuote(warnings));
  }
  return text;
}

// The bare commas in the format hold the empty cells: method at the start, calls before the error
// norm, the initial error norm after it, and the last two, roughness source and warnings. Dropping
// one would shift the values after it under the wrong headings.
std::string LeastSquaresSummaryRow(const std::string& name, const LeastSquaresFacts& f) {
  return fmt::format(",{},{},{},{},{},{},,{:.20e},,{:.20e},{:.6f},{},{},{},,\n", CsvQuote(name),
                     OutcomeWord(f.status), f.status == Outcome::Converged ? "true" : "false", f.nit, f.nfev, f.njev,
                     f.errorNorm, f.fun, f.seconds, TARVESK_VERSION, CsvQuote(f.message),
                     Cost(SolveEquivalents(f.nfev, 0, f.njev)));
}

// Every call gets a row, also one without counts, whose nfev and njev cells stay empty; the chart
// by flow solves leaves such calls out.
std::string HistoryCsv(const std::vector<ReportedRun>& runs) {
  std::string text = fmt::format(
      "method,call,nit,nfev,njev,functional [{}],error_norm [{}],stop_flag,iterate_complete\n", kFunctionalUnit,
      kErrorNormUnit);
  for (const ReportedRun& run : runs) {
    for (const CallReport& r : run.task.calls) {
      text += fmt::format("{},{},{},{},{},{:.20e},{:.20e},{},{}\n", run.result.settings.inputs.method, r.call,
                          r.iterationCount - 1, Count(r.nfev), Count(r.njev), r.functional, r.errorNorm, r.stopFlag,
                          r.iterateComplete);
    }
  }
  return text;
}

std::vector<std::string> WriteRunFiles(const std::string& dir, const std::vector<ReportedRun>& runs,
                                       const HostCurve& reference, XAxis xAxis, const std::string& extraSummaryRows) {
  // All five texts are built before the first write, so an exception while rendering leaves the
  // directory untouched. The extra rows are appended as they are and must bring their own line
  // ends.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"error-norm.svg", RenderSvg(HistoryChart(runs, true, xAxis))},
      {"functional.svg", RenderSvg(HistoryChart(runs, false, xAxis))},
      {"roughness.svg", RenderSvg(RoughnessChart(runs, reference))},
      {"summary.csv", SummaryCsv(runs) + extraSummaryRows},
      {"history.csv", HistoryCsv(runs)},
  };
  std::vector<std::string> paths;
  for (const auto& [name, text] : files) {
    paths.push_back(Utf8FromPath(PathFromUtf8(dir) / name));
    // Throws on failure; files written earlier in this loop then stay in place.
    WriteFileAtomically(paths.back(), text);
  }
  return paths;
}

}  // namespace tarvesk::host
