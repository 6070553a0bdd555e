// The results file of a sweep: opened for appending before any task runs,
// locked against a second sweep writing into it, and read back so that a
// sweep run again skips the tasks whose results are complete.
#pragma once

#include <map>
#include <string>

#include "SweepTask.h"

namespace tarvesk::host::sweep {

struct CompletedResult {
  int line = 0;
  Json task;           // the task's inputs as the result line holds them
  std::string status;  // its status word ("" where the line has none)
  double wallTime = -1;  // seconds the task took; -1 where the line does not say
};

// The result lines of a file, read only, as ReadCompleted reads them
// (without cutting an incomplete last line, which does not parse).
std::map<std::string, CompletedResult> ReadResultLines(const std::string& path);

class ResultsFile {
 public:
  // "-" writes to standard output and reads nothing back. Throws UsageError
  // when the file cannot be opened for writing or another sweep holds it.
  explicit ResultsFile(const std::string& path);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // The complete result lines already in the file, by task id, the last
  // line of an id standing for it (a task run again appends its line). An
  // incomplete last line (a sweep killed while writing it) is cut off
  // first; lines that are not results are reported on stderr and ignored.
  std::map<std::string, CompletedResult> ReadCompleted();

  // Appends the line and its newline with one write.
  void Append(const std::string& line);

  int Descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace tarvesk::host::sweep
