// One of this program's own commands, run to its end as a child process:
// what the page asks that the command line already answers (the design's
// singular values, the least-squares solve) is the command line's answer.
#pragma once

#include <string>
#include <vector>

namespace tarvesk::serve {

struct ToolOutput {
  bool finished = false;  // false: killed at the deadline
  int exitStatus = -1;    // when finished
  std::string out, err;
};

// Runs exe with arguments, stdin empty; at most maxBytes of each output
// are kept. Kills it at the deadline. Throws std::runtime_error when it
// cannot start.
ToolOutput RunTool(const std::string& exe, const std::vector<std::string>& arguments, double timeoutSeconds,
                   std::size_t maxBytes = 8u << 20);

}  // namespace tarvesk::serve
