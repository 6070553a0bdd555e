// The options of tarvesk serve, the browser host.

#include <memory>

#include "CliOptions.h"
#include "Commands.h"
#include "ServeCommand.h"

namespace tarvesk::host {

// CLI11 writes the parsed values through the references bound here, and it does so after this
// function has returned. The options therefore live in a shared object, and the returned handler's
// copy of the pointer keeps them alive until the command runs. With a local struct, parsing would
// write to dead memory.
CommandHandler AddServeCommand(CLI::App* cmd) {
  auto serve = std::make_shared<serve::ServeOptions>();
  cmd->add_option("--port", serve->port, "TCP port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(0, 65535));
  cmd->add_option("--bind", serve->bind, "address to listen on; anything but loopback is reachable from other machines")
      ->capture_default_str()
      ->type_name("ADDRESS");
  cmd->add_option("--library", serve->library, "task library the runs load (default: libTarvesk.so built beside tarvesk)")
      ->type_name("PATH");
  cmd->add_option("--max-runs", serve->maxRuns,
                  "runs at once, each its own process; the rest wait in a queue (default: one per processor this process may use)")
      ->check(Integer())
      ->check(InRange(1, 1024));
  // The bounds run from a tenth of a second to one day. The empty description keeps CLI11's own
  // range text out of the help.
  cmd->add_option("--time-limit", serve->timeLimitSeconds, "wall time in seconds after which a run is killed")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 86400.0).description(""));
  cmd->add_option("--keep-runs", serve->keepRuns, "finished runs kept for their tables and downloads")
      ->capture_default_str()
      ->check(Integer())
      ->check(InRange(1, 100000));
  return [serve] { return serve::ServeCommand(*serve); };
}

}  // namespace tarvesk::host
