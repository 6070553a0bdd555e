// tarvesk: runs the Tarvesk task library from the command line. The
// subcommands are listed in Subcommands.cpp; exit statuses in ExitStatus.h.

#include <CLI/CLI.hpp>

#include <cstring>
#include <exception>
#include <string>

#include "CliOptions.h"
#include "CommandChoice.h"
#include "ExitStatus.h"
#include "Inputs.h"
#include "Library.h"
#include "Subcommands.h"
#include "Version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "Utf8CommandLine.h"
#else
#include "WorkerMain.h"
#endif

namespace {

using namespace tarvesk::host;

// Help goes to stdout with status 0; every other parse error is one line.
int ReportParseError(CLI::App& app, const CLI::ParseError& e, bool json) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
  ReportFailure(json, kUsageStatus, ParseErrorText(app, e));
  return kUsageStatus;
}

bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// --version on the program and on every subcommand, however deep.
void AddVersionFlags(CLI::App* app, const std::string& version) {
  app->set_version_flag("--version", version);
  for (CLI::App* sub : app->get_subcommands({})) AddVersionFlags(sub, version);
}

int Run(const CommandHandler& handler, bool json) {
  try {
    return handler();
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
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  const Utf8CommandLine utf8Arguments(argc, argv);
#else
  // The process of one run of tarvesk serve; not a command for people.
  if (argc == 4 && std::string(argv[1]) == "serve-worker" && std::string(argv[2]) == "--library") {
    return tarvesk::serve::WorkerMain(argv[3]);
  }
#endif
  const bool json = AsksForJson(argc, argv);
  CLI::App app{"Tarvesk host: runs the roughness-identification task library and compares its methods."};
  app.formatter(std::make_shared<WrappingFormatter>());
  app.require_subcommand(1, 1);
  app.footer(ExitStatusHelp());

  std::vector<std::pair<CLI::App*, CommandHandler>> commands;
  for (const Subcommand& s : Subcommands()) {
    CLI::App* cmd = app.add_subcommand(s.name, s.help);
    commands.emplace_back(cmd, s.add(cmd));
  }
  AddVersionFlags(&app, std::string("tarvesk ") + TARVESK_VERSION);

  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' && !HasCommand(app, first)) {
    ReportFailure(json, kUsageStatus, UnknownCommandText(app, first));
    return kUsageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e, json);
  }
  for (const auto& [cmd, handler] : commands) {
    if (cmd->parsed()) return Run(handler, json);
  }
  return kUsageStatus;
}
