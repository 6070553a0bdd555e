// tarvesk serve: the browser host.
#pragma once

#include <string>

namespace tarvesk::serve {

struct ServeOptions {
  int port = 8080;  // 0: any free port (the URL printed says which)
  std::string bind = "127.0.0.1";
  std::string library;  // empty: the library built beside the executable
  int maxRuns = 0;      // 0: one per processor this process may use
  double timeLimitSeconds = 600;
  int keepRuns = 200;
};

// Serves until SIGINT or SIGTERM; returns the exit status.
int ServeCommand(const ServeOptions& options);

}  // namespace tarvesk::serve
