// Lines over a pipe: what a tool and its worker processes exchange (POSIX).
#pragma once

#include <string>

namespace tarvesk::host {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Takes the next complete line out of what has been read; false if none.
  bool Next(std::string& line);
  // Waits up to timeoutMs (-1: no bound) for more bytes and reads them.
  // Returns false once the other end has closed the pipe (or on error).
  bool Fill(int timeoutMs);
  bool Closed() const { return closed_; }

 private:
  int fd_;
  std::string buffer_;
  bool closed_ = false;
};

// Writes the text and a newline in full; false when the pipe is broken.
bool WriteLine(int fd, const std::string& text);

// CLOCK_MONOTONIC in seconds, the same clock for every process of the machine.
double MonotonicSeconds();

}  // namespace tarvesk::host
