/*
 * Keeps a sweep's results in one append-only JSON Lines file that also records which tasks are
 * done. The constructor takes a lock that lasts as long as the descriptor; ReadCompleted cuts a
 * torn tail and then parses the file through a separate read-only stream. In a sweep run again it
 * has to come before the first Append, because a line written after a torn tail would join it into
 * one unreadable row. With "-" the descriptor is standard output, which is not locked, read back
 * or closed.
 */
#include "ResultsFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Inputs.h"
#include "JsonDepth.h"
#include "ResultLine.h"

namespace tarvesk::host::sweep {

ResultsFile::ResultsFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  // O_RDWR because CompleteLength reads through this same descriptor; O_APPEND puts each write at
  // the current end, so neither those reads nor the cut calls for a seek.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw UsageError(fmt::format("--out: cannot write {}: {}", path, std::strerror(errno)));
  owned_ = true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw UsageError(fmt::format("--out: {} is not a regular file", path));
  }
  // LOCK_NB makes a second sweep fail at once instead of waiting for the first to end.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    throw UsageError(fmt::format("--out: another sweep is writing {}", path));
  }
}

ResultsFile::~ResultsFile() {
  if (owned_ && fd_ >= 0) close(fd_);
}

namespace {

// Length of the file up to and with its last newline: what a complete
// line ends. Read backwards from the end, so that a long file costs little.
off_t CompleteLength(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw std::runtime_error(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  char buffer[1 << 16];
  off_t end = st.st_size;
  while (end > 0) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const ssize_t n = pread(fd, buffer, static_cast<std::size_t>(end - start), start);
    if (n < 0) throw std::runtime_error(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    // The test runs before the decrement, so i goes from n - 1 down to 0. For the five bytes
    // "ab\ncd" the newline is at 2 and the result is 3, which drops "cd".
    for (ssize_t i = n; i-- > 0;) {
      if (buffer[i] == '\n') return start + i + 1;
    }
    end = start;
  }
  return 0;
}

}  // namespace

std::map<std::string, CompletedResult> ResultsFile::ReadCompleted() {
  std::map<std::string, CompletedResult> done;
  if (!owned_) return done;
  struct stat st {};
  fstat(fd_, &st);
  const off_t keep = CompleteLength(fd_, path_);
  if (keep < st.st_size) {
    if (ftruncate(fd_, keep) != 0) {
      throw std::runtime_error(
          fmt::format("cannot cut the incomplete last line of {}: {}", path_, std::strerror(errno)));
    }
    std::fprintf(stderr, "tarvesk: %s: cut off an incomplete last line; its task runs again\n", path_.c_str());
  }
  return ReadResultLines(path_);
}

std::map<std::string, CompletedResult> ReadResultLines(const std::string& path) {
  std::map<std::string, CompletedResult> done;
  std::ifstream in(path, std::ios::binary);
  std::string row;
  int line = 0;
  while (std::getline(in, row)) {
    ++line;
    if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json j = host::JsonDepthWithin(row) ? Json::parse(row, nullptr, false) : Json(Json::value_t::discarded);
    if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("task")) {
      std::fprintf(stderr, "tarvesk: %s line %d is not a result line; ignored\n", path.c_str(), line);
      continue;
    }
    // Converted before the task is moved out of j below. The status and the time come from the
    // converted line, the id and the task from the line as read.
    const Json current = CurrentResult(j);
    CompletedResult r;
    r.line = line;
    r.task = std::move(j["task"]);
    const char* status = host::result_key::kStatus;
    if (current.contains(status) && current[status].is_string()) r.status = current[status].get<std::string>();
    // The task's time: inside the library's calls, or for a task that got
    // no result of the library (one killed at the time limit) until it was
    // given up.
    for (const char* key : {host::result_key::kWallTime, host::result_key::kElapsedTime}) {
      if (current.contains(key) && current[key].is_number()) {
        r.wallTime = current[key].get<double>();
        break;
      }
    }
    done[j["id"].get<std::string>()] = std::move(r);
  }
  return done;
}

void ResultsFile::Append(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  // write may take only part of the text, so the loop goes on from the first unwritten byte; a
  // call interrupted by a signal is simply repeated.
  while (written < text.size()) {
    const ssize_t n = write(fd_, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace tarvesk::host::sweep
