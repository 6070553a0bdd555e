// tarvesk: runs the Tarvesk task library from the command line.
//
//   tarvesk run        one task, a line (or JSON object, or CSV row) per call
//   tarvesk compare    several methods side by side, with SVG plots
//   tarvesk gradcheck  the adjoint gradient against finite differences
//   tarvesk sweep      plan, run and report studies of many tasks
//   tarvesk serve      the interactive host: a page in the browser
//
// Exit statuses: ExitStatus.h.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "CommandChoice.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "Inputs.h"
#include "Library.h"
#include "SharedLibrary.h"
#include "Version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "Utf8CommandLine.h"
#else
#include "ServeCommand.h"
#include "WorkerMain.h"
#include "SweepCommand.h"
#endif

namespace {

using namespace tarvesk::host;

constexpr std::size_t kHelpWidth = 100;
constexpr std::size_t kOptionColumn = 34;

// Words of text in lines of at most width characters; CLI11 indents the
// lines after the first to the description column itself.
std::string Wrap(const std::string& text, std::size_t width) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line;
}

// CLI11's help with option descriptions wrapped beside the option column.
class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter() { column_width(kOptionColumn); }
  std::string make_option_desc(const CLI::Option* opt) const override {
    return Wrap(CLI::Formatter::make_option_desc(opt), kHelpWidth - kOptionColumn);
  }
};

std::string CurveHelp() {
  std::string text = "reference curve: seven host values Y1,...,Y7 (roughness n = 0.00011236 Y + 0.015, within "
                     "[0, 0.1]: Y from " + HostValueRange().first + " to " + HostValueRange().second + ") or a name:";
  for (const NamedCurve& c : NamedCurves()) text += fmt::format(" {} = {} ({});", c.name, FormatCurve(c.values), c.about);
  text.back() = '.';
  return text;
}

// A whole number that fits an int32, checked before any range check.
CLI::Validator Integer() {
  return CLI::Validator(
      [](std::string& text) {
        std::int32_t value = 0;
        if (CLI::detail::lexical_cast(text, value)) return std::string();
        return "'" + text + "' is not an integer (or is out of range of one)";
      },
      "");
}

// lo..hi, with "out of range" in the message.
CLI::Validator InRange(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) {
        long long value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "'" + text + "' is not an integer";
        if (value < lo || value > hi) return fmt::format("{} is out of range {}..{}", text, lo, hi);
        return std::string();
      },
      "");
}

void AddOutputOptions(CLI::App* app, OutputOptions& o, const std::string& outHelp) {
  app->add_option("--library", o.library,
                  std::string("task library to load (default: ") + kTaskLibraryFile + " built or installed beside tarvesk)")
      ->type_name("PATH");
  CLI::Option* json = app->add_flag_callback("--json", [&o] { o.format = TableFormat::Json; },
                                             "JSON instead of text (run: one object per call, then the result)");
  app->add_flag_callback("--csv", [&o] { o.format = TableFormat::Csv; }, "CSV instead of text")->excludes(json);
  app->add_option("--out", o.out, outHelp)->type_name("DIR");
}

void AddTaskOptions(CLI::App* app, TaskOptions& o) {
  app->add_option("--curve", o.curve, CurveHelp())->capture_default_str()->type_name("NAME|Y1,...,Y7");
  app->add_option("--curvature", o.curvature, "curvature constant c2 of the Wolfe line searches, 0 < c < 1 (methods 0..5)")
      ->capture_default_str()
      ->type_name("REAL");
  app->add_option("--forcing", o.forcing, "limit of the forcing term of truncated Newton (method 3), 0 < f < 1")
      ->capture_default_str()
      ->type_name("REAL");
  app->add_option("--history", o.history, "correction pairs kept by quasi-Newton (method 2), 1..65536")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(1, 65536));
  app->add_option("--inner", o.inner, "inner steps of the parallel-gradient search (method 6), 2..1001")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(2, 1001));
  app->add_option("--max-calls", o.maxCalls, "calls after which the host gives up on a task (exit status 3), 1..100000000")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(1, 100000000));
  app->add_option_function<std::string>(
         "--x-axis", [&o](const std::string& v) { o.xAxis = v == "solves" ? XAxis::Solves : XAxis::Iterations; },
         "x axis of the history plots: iterations or solves (flow solves, nfev)")
      ->check(CLI::IsMember({"iterations", "solves"}))
      ->type_name("iterations|solves")
      ->default_str("iterations");
}

// Help goes to stdout with status 0; every other parse error is one line.
int ReportParseError(CLI::App& app, const CLI::ParseError& e, bool json) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
  std::string what = e.what();
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  ReportFailure(json, kUsageStatus, what + " (see tarvesk --help)");
  return kUsageStatus;
}

void Warn(const std::string& text) { std::fprintf(stderr, "tarvesk: warning: %s\n", text.c_str()); }

// Options given for methods that do not use them: each names its method.
void WarnAboutUnusedOptions(CLI::App* app, const std::vector<int>& methods) {
  auto uses = [&](int method) { return std::find(methods.begin(), methods.end(), method) != methods.end(); };
  const std::string ignoredBy = methods.size() == 1 ? fmt::format("is ignored by method {}", methods[0])
                                                    : std::string("none of the chosen methods uses it");
  if (app->count("--history") && !uses(2)) Warn("--history applies to method 2 only and " + ignoredBy);
  if (app->count("--forcing") && !uses(3)) Warn("--forcing applies to method 3 only and " + ignoredBy);
  if (app->count("--inner") && !uses(6)) Warn("--inner applies to method 6 only and " + ignoredBy);
  bool wolfe = false;
  for (int m : methods) wolfe = wolfe || m != 6;
  if (app->count("--curvature") && !wolfe) Warn("--curvature does not apply to method 6, which sets its own 0.1");
}

bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  const Utf8CommandLine utf8Arguments(argc, argv);
#endif
  const bool json = AsksForJson(argc, argv);
  CLI::App app{"Tarvesk host: runs the roughness-identification task library and compares its methods."};
  app.formatter(std::make_shared<WrappingFormatter>());
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string("tarvesk ") + TARVESK_VERSION);
  app.footer(ExitStatusHelp());

  RunOptions run;
  CLI::App* runCmd = app.add_subcommand("run", "run one task to its stop, printing the record after every call");
  runCmd->add_option("--method", run.method,
                     "method code 0..6: 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton, "
                     "3 truncated Newton, 4 scaled steepest descent, 5 scaled conjugate gradients, "
                     "6 parallel-gradient search")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(0, kMethodCount - 1));
  AddTaskOptions(runCmd, run.task);
  AddOutputOptions(runCmd, run.output, "also write plots, summary.csv and history.csv of the run into DIR");

  CompareOptions compare;
  std::string methodList = "0,1,2,3,4,5,6";
  CLI::App* compareCmd = app.add_subcommand("compare", "run several methods on one reference and plot them");
  compareCmd->add_option("--methods", methodList, "method codes to compare, comma-separated")
      ->capture_default_str()
      ->type_name("M1,M2,...");
  AddTaskOptions(compareCmd, compare.task);
  AddOutputOptions(compareCmd, compare.output, "directory for the plots and tables (default tarvesk-plots)");

#if defined(_WIN32)
  CLI::App* serveCmd = nullptr;
  std::function<int()> runServe;
#else
  tarvesk::serve::ServeOptions serve;
  CLI::App* serveCmd = app.add_subcommand(
      "serve", "serve the interactive host: draw the reference curve, run methods and watch them in a browser");
  serveCmd->add_option("--port", serve.port, "TCP port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(0, 65535));
  serveCmd->add_option("--bind", serve.bind, "address to listen on; anything but loopback is reachable from other machines")
      ->capture_default_str()
      ->type_name("ADDRESS");
  serveCmd->add_option("--library", serve.library, "task library the runs load (default: libTarvesk.so built beside tarvesk)")
      ->type_name("PATH");
  serveCmd->add_option("--max-runs", serve.maxRuns, "runs at once, each its own process; the rest wait in a queue (default: the number of cores)")
      ->check(Integer())
      ->check(InRange(1, 1024));
  serveCmd->add_option("--time-limit", serve.timeLimitSeconds, "wall time in seconds after which a run is killed")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 86400.0).description(""));
  serveCmd->add_option("--keep-runs", serve.keepRuns, "finished runs kept for their tables and downloads")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(1, 100000));
  std::function<int()> runServe = [&serve] { return tarvesk::serve::ServeCommand(serve); };
#endif

  GradCheckOptions grad;
  CLI::App* gradCmd =
      app.add_subcommand("gradcheck", "compare the adjoint gradient with finite differences of the functional");
  gradCmd->add_option("--curve", grad.curve, CurveHelp())->capture_default_str()->type_name("NAME|Y1,...,Y7");
  CLI::Option* roughOpt =
      gradCmd->add_option("--roughness", grad.roughness, "uniform roughness at which to check, 0 < n <= 0.1 (default 0.035)")
          ->type_name("REAL");
  gradCmd->add_option("--at", grad.at, "check at the roughness of this host curve instead (names as for --curve)")
      ->excludes(roughOpt)
      ->type_name("NAME|Y1,...,Y7");
  gradCmd->add_option("--step", grad.step, "relative step of the central differences, 0 < step < 0.1")
      ->capture_default_str()
      ->type_name("REAL");
  gradCmd->add_option("--direction", grad.direction,
                      "direction of the Taylor test: random, ones or gradient (each relative to the roughness)")
      ->capture_default_str()
      ->check(CLI::IsMember({"random", "ones", "gradient"}));
  gradCmd->add_option("--seed", grad.seed, "seed of the random direction")
      ->capture_default_str()
      ->check(InRange(0, 4294967295LL));
  AddOutputOptions(gradCmd, grad.output, "not used by gradcheck, which writes no files");

#if defined(_WIN32)
  const std::function<int()> runSweep = [] { return -1; };
#else
  const std::function<int()> runSweep = tarvesk::host::sweep::AddSweepCommand(app);
#endif

  const std::string first = argc > 1 ? argv[1] : "";
#if !defined(_WIN32)
  // The process of one run of tarvesk serve; not a command for people.
  if (first == "serve-worker" && argc == 4 && std::string(argv[2]) == "--library") {
    return tarvesk::serve::WorkerMain(argv[3]);
  }
#endif
  if (!first.empty() && first[0] != '-' && !HasCommand(app, first)) {
    ReportFailure(json, kUsageStatus, UnknownCommandText(app, first));
    return kUsageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e, json);
  }

  try {
    if (runCmd->parsed()) {
      CheckTaskOptions(run.task);  // bad values are refused before any warning
      WarnAboutUnusedOptions(runCmd, {run.method});
      if (runCmd->count("--x-axis") && run.output.out.empty()) Warn("--x-axis applies to the plots of --out only");
      return RunCommand(run);
    }
    if (compareCmd->parsed()) {
      compare.methods = ParseMethodList("--methods", methodList);
      CheckTaskOptions(compare.task);
      WarnAboutUnusedOptions(compareCmd, compare.methods);
      return CompareCommand(compare);
    }
    if (gradCmd->parsed()) {
      if (gradCmd->count("--library")) Warn("--library does not apply to gradcheck, which uses the unit built into tarvesk");
      if (gradCmd->count("--out")) Warn("--out does not apply to gradcheck, which writes no files");
      if (gradCmd->count("--csv")) Warn("--csv does not apply to gradcheck; text is written");
      if (gradCmd->count("--seed") && grad.direction != "random") Warn("--seed applies to --direction random only");
      return GradCheckCommand(grad);
    }
    if (const int status = runSweep(); status >= 0) return status;
    if (runServe && serveCmd->parsed()) return runServe();
  } catch (const UsageError& e) {
    ReportFailure(json, kUsageStatus, e.what());
    return kUsageStatus;
  } catch (const LibraryError& e) {
    ReportFailure(json, kUsageStatus, e.what());
    return kUsageStatus;
  } catch (const std::exception& e) {
    ReportFailure(json, kInternalErrorStatus, e.what());
    return kInternalErrorStatus;
  }
  return kUsageStatus;
}
