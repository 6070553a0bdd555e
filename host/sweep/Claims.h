// Claims of tasks in a folder on a file system that several sweeps share:
// a sweep runs a task only once it has claimed it, so sweeps on many hosts
// take the plan's tasks as they go, each into its own results file, and
// none waits idle while another still has a queue. A claim is a file per
// task (task-ORDINAL), locked (flock) by the sweep that runs the task
// until its result line is written, then marked done. A claim whose sweep
// died before the result (unlocked, not done) is taken over.
#pragma once

#include <map>
#include <string>

namespace tarvesk::host::sweep {

class Claims {
 public:
  // Makes the folder where needed; throws UsageError when it cannot.
  explicit Claims(const std::string& folder);
  ~Claims();
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

  // True when this sweep now holds the task's claim: no one had it, or the
  // sweep that had it ended without finishing it. False when another
  // running sweep holds it or it is done.
  bool Claim(int ordinal);
  // The task's result line is written: its claim is marked done and let go.
  void Done(int ordinal);

 private:
  std::string folder_;
  std::map<int, int> held_;  // ordinal -> descriptor of the locked claim
};

}  // namespace tarvesk::host::sweep
