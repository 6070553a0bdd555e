// The hidden worker mode of tarvesk: one run, driven by the server.
#pragma once

#include <string>

namespace tarvesk::serve {

// Reads the job from stdin, loads the library, makes one call at a time as
// the commands on stdin allow and writes a line per call to stdout. Ends
// with an "end" line, or silently when stdin closes (the server is gone).
int WorkerMain(const std::string& libraryPath);

}  // namespace tarvesk::serve
