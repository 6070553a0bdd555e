// tarvesk: runs the Tarvesk task library from the command line.
//
//   tarvesk run        one task, a line (or JSON object, or CSV row) per call
//   tarvesk compare    the seven methods side by side, with SVG plots
//   tarvesk gradcheck  the adjoint gradient against finite differences
//   tarvesk serve      the interactive host: a page in the browser
//
// Exit status: 0 the task converged, 1 it stopped with a message, 2 bad
// arguments or a library that cannot be loaded, 3 the call limit was reached.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "Commands.h"
#include "Inputs.h"
#include "Library.h"
#include "ServeCommand.h"
#include "WorkerMain.h"

namespace {

using namespace tarvesk::host;

// Stands in for CLI11's own nonzero parse codes, which ReportParseError does not pass on.
constexpr int kUsageStatus = 2;

// Help text shared by the --curve options of run, compare and gradcheck. Each curve is appended
// with a closing semicolon, and the last semicolon then becomes the full stop.
std::string CurveHelp() {
  std::string text = "reference curve: seven host values Y1,...,Y7 (roughness = 0.00011236 Y + 0.015) or a name:";
  for (const NamedCurve& c : NamedCurves()) text += fmt::format(" {} = {} ({});", c.name, FormatCurve(c.values), c.about);
  text.back() = '.';
  return text;
}

// A whole number that fits an int32, checked before any range check.
CLI::Validator Integer() {
  // An empty string means the text passed; any other string is the error shown. The cast fails on
  // 1.5 and also on 3000000000, which is beyond int32, so both are reported as not an integer.
  return CLI::Validator(
      [](std::string& text) {
        std::int32_t value = 0;
        if (CLI::detail::lexical_cast(text, value)) return std::string();
        return "'" + text + "' is not an integer";
      },
      "");
}

// A range check that adds nothing to the type shown in the help.
CLI::Validator Within(int lo, int hi) { return CLI::Range(lo, hi).description(""); }

// Binds the options that run and compare share to the fields of o. CLI11 keeps references to these
// fields and writes them during parse, so o must live until then. capture_default_str shows the
// values o holds at this moment, so defaults must be set before the call.
void AddTaskOptions(CLI::App* app, TaskOptions& o) {
  app->add_option("--library", o.library, "task library to load (default: libTarvesk.so built beside tarvesk)")
      ->type_name("PATH");
  app->add_option("--curve", o.curve, CurveHelp())->capture_default_str()->type_name("NAME|Y1,...,Y7");
  app->add_option("--curvature", o.curvature, "curvature constant of the Wolfe line searches, 0 < c < 1")
      ->capture_default_str()
      ->type_name("REAL");
  app->add_option("--forcing", o.forcing, "limit of the forcing term of truncated Newton (method 3), 0 < f < 1")
      ->capture_default_str()
      ->type_name("REAL");
  // Validators run in the order they are added: Integer answers for 2.5 with its own message, and
  // Within then accepts both ends, 1 and 65536.
  app->add_option("--history", o.history, "correction pairs kept by quasi-Newton (method 2), 1..65536")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(1, 65536));
  app->add_option("--inner", o.inner, "bound on the inner steps of the parallel-gradient search (method 6), 2..1000")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(2, 1000));
  app->add_option("--max-calls", o.maxCalls, "calls after which the host gives up on a task (exit status 3)")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(1, 100000000));
}

// Help goes to stdout with status 0; every other parse error is one line.
int ReportParseError(CLI::App& app, const CLI::ParseError& e) {
  // CLI11 signals --help by throwing too, with the Success code; app.exit then prints the help and
  // returns 0.
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
  std::string what = e.what();
  // A message may hold newlines; they become spaces so that stderr gets a single line.
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  std::fprintf(stderr, "tarvesk: %s (see tarvesk --help)\n", what.c_str());
  return kUsageStatus;
}

}  // namespace

// Declares all subcommands, deals with the worker process and unknown commands by hand, then
// parses and dispatches to the subcommand that was given. The option structs are locals of main
// because CLI11 writes into them during parse and the commands read them afterwards.
int main(int argc, char** argv) {
  CLI::App app{"Tarvesk host: runs the roughness-identification task library and compares its methods."};
  app.require_subcommand(1, 1);

  RunOptions run;
  CLI::App* runCmd = app.add_subcommand("run", "run one task to its stop, printing the record after every call");
  runCmd->add_option("--method", run.method,
                     "method code 0..6: 0 steepest descent, 1 conjugate gradients, 2 limited-memory quasi-Newton, "
                     "3 truncated Newton, 4 scaled steepest descent, 5 scaled conjugate gradients, "
                     "6 parallel-gradient search")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(0, kMethodCount - 1));
  AddTaskOptions(runCmd, run.task);
  bool json = false, csv = false;
  CLI::Option* jsonOpt = runCmd->add_flag("--json", json, "one JSON object per call (JSON Lines) instead of text");
  // Giving both --csv and --json is a parse error, so the choice of format after parsing never has
  // to rank them.
  runCmd->add_flag("--csv", csv, "one CSV row per call instead of text")->excludes(jsonOpt);

  CompareOptions compare;
  CLI::App* compareCmd = app.add_subcommand("compare", "run all seven methods on one reference and plot them");
  AddTaskOptions(compareCmd, compare.task);
  compareCmd->add_option("--out", compare.out, "directory for the plots and tables")
      ->capture_default_str()
      ->type_name("DIR");

  tarvesk::serve::ServeOptions serve;
  CLI::App* serveCmd = app.add_subcommand(
      "serve", "serve the interactive host: draw the reference curve, run methods and watch them in a browser");
  serveCmd->add_option("--port", serve.port, "TCP port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(0, 65535));
  serveCmd->add_option("--bind", serve.bind, "address to listen on; anything but loopback is reachable from other machines")
      ->capture_default_str()
      ->type_name("ADDRESS");
  serveCmd->add_option("--library", serve.library, "task library the runs load (default: libTarvesk.so built beside tarvesk)")
      ->type_name("PATH");
  // The default is described in words, so capture_default_str is left out and the stored initial
  // value does not appear in the help.
  serveCmd->add_option("--max-runs", serve.maxRuns, "runs at once, each its own process; the rest wait in a queue (default: the number of cores)")
      ->check(Integer())
      ->check(Within(1, 1024));
  // Fractions of a second are allowed, so this is a range of doubles, from 0.1 to 86400 (24
  // hours), without Integer.
  serveCmd->add_option("--time-limit", serve.timeLimitSeconds, "wall time in seconds after which a run is killed")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 86400.0).description(""));
  serveCmd->add_option("--keep-runs", serve.keepRuns, "finished runs kept for their tables and downloads")
      ->capture_default_str()
      ->check(Integer())
      ->check(Within(1, 100000));

  GradCheckOptions grad;
  CLI::App* gradCmd =
      app.add_subcommand("gradcheck", "compare the adjoint gradient with finite differences of the functional");
  gradCmd->add_option("--curve", grad.curve, CurveHelp())->capture_default_str()->type_name("NAME|Y1,...,Y7");
  CLI::Option* roughOpt =
      gradCmd->add_option("--roughness", grad.roughness, "uniform roughness at which to check (default 0.035)")
          ->type_name("REAL");
  // --at and --roughness both choose the point of the check, so they exclude each other.
  gradCmd->add_option("--at", grad.at, "check at the roughness of this host curve instead (names as for --curve)")
      ->excludes(roughOpt)
      ->type_name("NAME|Y1,...,Y7");
  gradCmd->add_option("--step", grad.step, "relative step of the central differences")
      ->capture_default_str()
      ->type_name("REAL");
  gradCmd->add_option("--direction", grad.direction,
                      "direction of the Taylor test: random, ones or gradient (each relative to the roughness)")
      ->capture_default_str()
      ->check(CLI::IsMember({"random", "ones", "gradient"}));
  gradCmd->add_option("--seed", grad.seed, "seed of the random direction")->capture_default_str();
  gradCmd->add_flag("--json", grad.json, "write the results as one JSON object");

  // Without arguments argv[1] is a null pointer, which must not be turned into a string. The empty
  // text passes both tests below and leaves the missing command to the parser.
  const std::string first = argc > 1 ? argv[1] : "";
  // The process of one run of tarvesk serve; not a command for people.
  if (first == "serve-worker" && argc == 4 && std::string(argv[2]) == "--library") {
    // Taken before CLI11 sees the arguments, so the help does not list it. With any other number
    // or form of arguments serve-worker falls through to the unknown command message.
    return tarvesk::serve::WorkerMain(argv[3]);
  }
  // Reports an unknown word before CLI11 can do so in its own way. Arguments that start with '-',
  // such as --help, go on to the parser.
  if (!first.empty() && first[0] != '-' && first != "run" && first != "compare" && first != "gradcheck" &&
      first != "serve") {
    std::fprintf(stderr, "tarvesk: unknown command '%s': use run, compare, gradcheck or serve (see tarvesk --help)\n",
                 argv[1]);
    return kUsageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e);
  }
  run.format = json ? TableFormat::Json : csv ? TableFormat::Csv : TableFormat::Text;

  // Each command returns the exit status itself. A UsageError, which CheckOutputDirectory throws
  // for example, ends with the same status as a parse error.
  try {
    if (runCmd->parsed()) return RunCommand(run);
    if (compareCmd->parsed()) return CompareCommand(compare);
    if (gradCmd->parsed()) return GradCheckCommand(grad);
    if (serveCmd->parsed()) return tarvesk::serve::ServeCommand(serve);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tarvesk: %s\n", e.what());
    return kUsageStatus;
  } catch (const LibraryError& e) {
    std::fprintf(stderr, "tarvesk: %s\n", e.what());
    return kUsageStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvesk: %s\n", e.what());
    // Other exceptions get a status of their own, so that scripts can tell them from 1 (stopped)
    // and 3 (call limit).
    return 4;
  }
  // Reached only if no subcommand was parsed, which require_subcommand already turns into a parse
  // error.
  return kUsageStatus;
}
