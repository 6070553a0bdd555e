/*
 * Supplies the help text for the exit statuses and reports a failure as one line on stderr, plus
 * one JSON line on stdout on request. The numbers in the text are typed by hand, so they must
 * change together with the constants.
 */
#include "ExitStatus.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Version.h"

namespace tarvesk::host {

const char* ExitStatusHelp() {
  return "Exit status:\n"
         "  0  converged (run), every method converged (compare), the gradients agree (gradcheck)\n"
         "  1  a task stopped with a message or failed to start; gradcheck: the gradients disagree\n"
         "  2  bad arguments, an --out directory that cannot be written, or a library that cannot be loaded;\n"
         "     nothing has run\n"
         "  3  --max-calls reached before the stop flag (compare: by any method)\n"
         "  4  internal error of tarvesk, e.g. a result file that could not be written after the runs\n";
}

void ReportFailure(bool json, int status, const std::string& message) {
  std::fprintf(stderr, "tarvesk: %s\n", message.c_str());
  if (!json) return;
  nlohmann::ordered_json j;
  j["error"] = {{"status", status}, {"message", message}, {"version", TARVESK_VERSION}};
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw here.
  std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace tarvesk::host
