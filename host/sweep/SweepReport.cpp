#include "SweepReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "Inputs.h"
#include "SvgChart.h"
#include "SweepTask.h"

namespace tarvesk::host::sweep {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the report uses of one result line.
struct Result {
  int method = 0;
  std::string outcome;
  bool ran = false;  // the library ran the task (not "failed")
  double calls = kNaN;
  double flowSolves = kNaN;
  double errorNorm = kNaN;
  std::map<std::string, double> parameters;  // curvature, forcing, history, inner, max_calls
};

const char* const kParameters[] = {"curvature", "forcing", "history", "inner", "max_calls"};

// How a plot names a parameter of the plan.
std::string ParameterLabel(const std::string& parameter) {
  if (parameter == "curvature") return "curvature constant of the line searches";
  if (parameter == "forcing") return "forcing limit (method 3)";
  if (parameter == "history") return "history depth (method 2)";
  if (parameter == "inner") return "inner step limit (method 6)";
  if (parameter == "max_calls") return "call limit";
  return parameter;
}

double Number(const Json& j, const char* field) {
  if (!j.contains(field) || !j[field].is_number()) return kNaN;
  return j[field].get<double>();
}

// A parameter as the plan gave it: a number or a decimal text.
double ParameterValue(const Json& task, const char* field) {
  if (!task.contains(field)) return kNaN;
  const Json& v = task[field];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return kNaN;
}

std::vector<Result> ReadResults(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UsageError(fmt::format("cannot read the results {}: {}", path, std::strerror(errno)));
  std::vector<Result> results;
  std::set<std::string> ids;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json j = Json::parse(text, nullptr, false);
    const bool shaped = !j.is_discarded() && j.is_object() && j.contains("id") && j["id"].is_string() &&
                        j.contains("task") && j["task"].is_object() && j["task"].contains("method") &&
                        j["task"]["method"].is_number_integer() && j.contains("outcome") &&
                        j["outcome"].is_string();
    if (!shaped) {
      std::fprintf(stderr, "tarvesk: %s line %d is not a result line; skipped\n", path.c_str(), line);
      continue;
    }
    if (!ids.insert(j["id"].get<std::string>()).second) {
      std::fprintf(stderr, "tarvesk: %s line %d repeats task %s; skipped\n", path.c_str(), line,
                   j["id"].get<std::string>().c_str());
      continue;
    }
    Result r;
    r.method = j["task"]["method"].get<int>();
    if (r.method < 0 || r.method >= kMethodCount) {
      std::fprintf(stderr, "tarvesk: %s line %d: method %d is outside 0..6; skipped\n", path.c_str(), line,
                   r.method);
      continue;
    }
    r.outcome = j["outcome"].get<std::string>();
    r.ran = r.outcome != "failed";
    r.calls = Number(j, "calls");
    r.flowSolves = Number(j, "flow_solves");
    r.errorNorm = Number(j, "error_norm");
    for (const char* p : kParameters) r.parameters[p] = ParameterValue(j["task"], p);
    results.push_back(std::move(r));
  }
  return results;
}

std::vector<double> Finite(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values) {
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

struct MethodSummary {
  int method = 0;
  int tasks = 0, converged = 0, stopped = 0, callLimit = 0, failed = 0;
  std::vector<double> calls, errorNorms, flowSolves;
};

std::map<int, MethodSummary> Summaries(const std::vector<Result>& results) {
  std::map<int, MethodSummary> by;
  for (const Result& r : results) {
    MethodSummary& s = by[r.method];
    s.method = r.method;
    ++s.tasks;
    if (r.outcome == "converged") ++s.converged;
    else if (r.outcome == "stopped") ++s.stopped;
    else if (r.outcome == "call_limit") ++s.callLimit;
    else ++s.failed;
    if (r.ran) {
      s.calls.push_back(r.calls);
      s.errorNorms.push_back(r.errorNorm);
      s.flowSolves.push_back(r.flowSolves);
    }
  }
  for (auto& [m, s] : by) {
    s.calls = Finite(s.calls);
    s.errorNorms = Finite(s.errorNorms);
    s.flowSolves = Finite(s.flowSolves);
  }
  return by;
}

std::string Cell(double v, const char* format) {
  return std::isfinite(v) ? fmt::format(fmt::runtime(format), v) : std::string("-");
}

std::string MethodTable(const std::map<int, MethodSummary>& by) {
  std::string t = fmt::format("{:<32} {:>6} {:>9} {:>7} {:>6} {:>6} {:>8} {:>8} {:>10} {:>10} {:>9}\n", "method",
                              "tasks", "converged", "stopped", "limit", "failed", "calls", "calls", "error norm",
                              "error norm", "solves");
  t += fmt::format("{:<32} {:>6} {:>9} {:>7} {:>6} {:>6} {:>8} {:>8} {:>10} {:>10} {:>9}\n", "", "", "share", "", "",
                   "", "median", "p90", "median", "p90", "median");
  for (const auto& [m, s] : by) {
    t += fmt::format("{:<32} {:>6} {:>8.1f}% {:>7} {:>6} {:>6} {:>8} {:>8} {:>10} {:>10} {:>9}\n",
                     fmt::format("{} {}", m, MethodName(m)), s.tasks, 100.0 * s.converged / s.tasks, s.stopped,
                     s.callLimit, s.failed, Cell(Quantile(s.calls, 0.5), "{:.0f}"), Cell(Quantile(s.calls, 0.9), "{:.0f}"),
                     Cell(Quantile(s.errorNorms, 0.5), "{:.3e}"), Cell(Quantile(s.errorNorms, 0.9), "{:.3e}"),
                     Cell(Quantile(s.flowSolves, 0.5), "{:.0f}"));
  }
  return t;
}

std::string MethodCsv(const std::map<int, MethodSummary>& by) {
  std::string t =
      "method,name,tasks,converged,stopped,call_limit,failed,converged_share,calls_median,calls_p90,"
      "error_norm_median,error_norm_p90,flow_solves_median\n";
  for (const auto& [m, s] : by) {
    t += fmt::format("{},\"{}\",{},{},{},{},{},{:.6g},{},{},{},{},{}\n", m, MethodName(m), s.tasks, s.converged,
                     s.stopped, s.callLimit, s.failed, static_cast<double>(s.converged) / s.tasks,
                     Cell(Quantile(s.calls, 0.5), "{:g}"), Cell(Quantile(s.calls, 0.9), "{:g}"),
                     Cell(Quantile(s.errorNorms, 0.5), "{:.6e}"), Cell(Quantile(s.errorNorms, 0.9), "{:.6e}"),
                     Cell(Quantile(s.flowSolves, 0.5), "{:g}"));
  }
  return t;
}

std::string MethodLabel(int m) { return fmt::format("{} {}", m, MethodName(m)); }

std::string Subtitle(const std::vector<Result>& results) {
  int failed = 0;
  for (const Result& r : results) failed += r.ran ? 0 : 1;
  return fmt::format("{} tasks{}; final error norm: distance to the reference in a task's last record",
                     results.size(), failed > 0 ? fmt::format(" ({} failed, not shown)", failed) : std::string());
}

// Box plots drawn with the line charts' own means: each method is one
// series whose polyline is broken (by a NaN point) into the box, the median
// and the two whiskers; the points beyond the whiskers form one series of
// markers.
Chart BoxChart(const std::map<int, MethodSummary>& by, const std::string& subtitle) {
  Chart chart;
  chart.title = "Final error norm per method";
  chart.subtitle = subtitle;
  chart.x.label = "method code";
  chart.x.min = -0.5;
  chart.x.max = kMethodCount - 0.5;
  chart.y.label = "final error norm (log scale)";
  chart.y.logarithmic = true;
  chart.notes = {"Box: quartiles; bar: median;", "whiskers: furthest values within", "1.5 x the box height (in log10)."};
  Series outliers;
  outliers.label = "beyond the whiskers";
  outliers.id = "outliers";
  outliers.color = "#555555";
  outliers.line = false;
  outliers.marker = Marker::Circle;
  for (const auto& [m, s] : by) {
    std::vector<double> logs;
    for (double v : s.errorNorms) {
      if (v > 0) logs.push_back(std::log10(v));
    }
    if (logs.empty()) continue;
    const double q1 = Quantile(logs, 0.25), q2 = Quantile(logs, 0.5), q3 = Quantile(logs, 0.75);
    const double reach = 1.5 * (q3 - q1);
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
    const double a = m - 0.3, b = m + 0.3, c = m - 0.15, d = m + 0.15;
    auto add = [&](std::initializer_list<std::pair<double, double>> points) {
      if (!box.x.empty()) {
        box.x.push_back(kNaN);
        box.y.push_back(kNaN);
      }
      for (const auto& [x, y] : points) {
        box.x.push_back(x);
        box.y.push_back(std::pow(10.0, y));
      }
    };
    add({{a, q1}, {b, q1}, {b, q3}, {a, q3}, {a, q1}});
    add({{a, q2}, {b, q2}});
    add({{m, q3}, {m, hi}});
    add({{c, hi}, {d, hi}});
    add({{m, q1}, {m, lo}});
    add({{c, lo}, {d, lo}});
    chart.series.push_back(std::move(box));
    for (double v : logs) {
      if (v < lo || v > hi) {
        outliers.x.push_back(m);
        outliers.y.push_back(std::pow(10.0, v));
      }
    }
  }
  if (!outliers.x.empty()) chart.series.push_back(std::move(outliers));
  return chart;
}

Chart CallsChart(const std::vector<Result>& results, const std::string& subtitle) {
  Chart chart;
  chart.title = "Host calls against final error norm";
  chart.subtitle = subtitle;
  chart.x.label = "host calls until the stop (log scale)";
  chart.x.logarithmic = true;
  chart.y.label = "final error norm (log scale)";
  chart.y.logarithmic = true;
  std::map<int, Series> by;
  for (const Result& r : results) {
    if (!r.ran) continue;
    Series& s = by[r.method];
    if (s.id.empty()) {
      s.label = MethodLabel(r.method);
      s.id = fmt::format("method-{}", r.method);
      s.color = SeriesColor(r.method);
      s.line = false;
      s.marker = SeriesMarker(r.method);
    }
    s.x.push_back(r.calls);
    s.y.push_back(r.errorNorm);
  }
  for (auto& [m, s] : by) chart.series.push_back(std::move(s));
  return chart;
}

// What an effect plot shows of the tasks at one parameter value.
enum class Measure { ErrorNorm, Calls };

// For each method that was run with more than one value of the parameter:
// the median of the measure over its tasks at each value.
Chart EffectChart(const std::vector<Result>& results, const std::string& parameter, Measure measure,
                  const std::string& subtitle) {
  const bool calls = measure == Measure::Calls;
  Chart chart;
  chart.title = fmt::format("Effect of the {} on the {}", ParameterLabel(parameter),
                            calls ? "host calls" : "final error norm");
  chart.subtitle = subtitle + "; median over the method's tasks at each value";
  chart.x.logarithmic = parameter == "history" || parameter == "max_calls" || parameter == "inner";
  chart.x.label = ParameterLabel(parameter) + (chart.x.logarithmic ? " (log scale)" : "");
  chart.y.label = calls ? "median host calls until the stop (log scale)" : "median final error norm (log scale)";
  chart.y.logarithmic = true;
  std::map<int, std::map<double, std::vector<double>>> values;  // method -> value -> measures
  for (const Result& r : results) {
    const double v = r.parameters.at(parameter);
    if (!std::isfinite(v)) continue;
    std::vector<double>& at = values[r.method][v];
    const double x = calls ? r.calls : r.errorNorm;
    if (r.ran && std::isfinite(x)) at.push_back(x);
  }
  for (const auto& [m, byValue] : values) {
    if (byValue.size() < 2) continue;
    Series s;
    s.label = MethodLabel(m);
    s.id = fmt::format("method-{}", m);
    s.color = SeriesColor(m);
    s.marker = SeriesMarker(m);
    for (const auto& [v, xs] : byValue) {
      s.x.push_back(v);
      s.y.push_back(Quantile(xs, 0.5));
    }
    chart.series.push_back(std::move(s));
  }
  return chart;
}

// One row per parameter value and method: tasks, converged share, medians.
std::string EffectCsv(const std::vector<Result>& results) {
  std::string csv = "parameter,value,method,tasks,converged_share,calls_median,error_norm_median\n";
  for (const char* p : kParameters) {
    std::map<int, std::map<double, std::vector<const Result*>>> by;
    for (const Result& r : results) {
      const double v = r.parameters.at(p);
      if (std::isfinite(v)) by[r.method][v].push_back(&r);
    }
    for (const auto& [m, byValue] : by) {
      if (byValue.size() < 2) continue;
      for (const auto& [v, rs] : byValue) {
        std::vector<double> calls, norms;
        int converged = 0;
        for (const Result* r : rs) {
          converged += r->outcome == "converged" ? 1 : 0;
          if (r->ran) {
            calls.push_back(r->calls);
            norms.push_back(r->errorNorm);
          }
        }
        csv += fmt::format("{},{:g},{},{},{:.6g},{},{}\n", p, v, m, rs.size(),
                           static_cast<double>(converged) / rs.size(), Cell(Quantile(Finite(calls), 0.5), "{:g}"),
                           Cell(Quantile(Finite(norms), 0.5), "{:.6e}"));
      }
    }
  }
  return csv;
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(values.size() - 1, below + 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

int SweepReport(const ReportOptions& o) {
  const std::vector<Result> results = ReadResults(o.results);
  if (results.empty()) throw UsageError(fmt::format("{}: no result lines", o.results));
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec || !fs::is_directory(o.out)) {
    throw UsageError(fmt::format("--out: cannot make the directory {}: {}", o.out, ec.message()));
  }
  const fs::path dir(o.out);
  const auto by = Summaries(results);
  const std::string subtitle = Subtitle(results);
  const std::string table = MethodTable(by);

  std::vector<std::pair<std::string, std::string>> files = {
      {"methods.txt", table},
      {"methods.csv", MethodCsv(by)},
      {"error-norm-by-method.svg", RenderSvg(BoxChart(by, subtitle))},
      {"calls-vs-error-norm.svg", RenderSvg(CallsChart(results, subtitle))},
  };
  for (const char* p : kParameters) {
    const Chart norms = EffectChart(results, p, Measure::ErrorNorm, subtitle);
    if (norms.series.empty()) continue;
    files.push_back({fmt::format("effect-of-{}.svg", p), RenderSvg(norms)});
    files.push_back({fmt::format("effect-of-{}-on-calls.svg", p),
                     RenderSvg(EffectChart(results, p, Measure::Calls, subtitle))});
  }
  files.push_back({"parameters.csv", EffectCsv(results)});
  for (const auto& [name, text] : files) WriteFileAtomically((dir / name).string(), text);

  std::fputs(table.c_str(), stdout);
  std::printf("\n");
  for (const auto& [name, text] : files) std::printf("wrote %s\n", (dir / name).string().c_str());
  return 0;
}

}  // namespace tarvesk::host::sweep
