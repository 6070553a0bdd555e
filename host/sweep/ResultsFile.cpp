#include "ResultsFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Inputs.h"

namespace tarvesk::host::sweep {

ResultsFile::ResultsFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw UsageError(fmt::format("--out: cannot write {}: {}", path, std::strerror(errno)));
  owned_ = true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw UsageError(fmt::format("--out: {} is not a regular file", path));
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    throw UsageError(fmt::format("--out: another sweep is writing {}", path));
  }
}

ResultsFile::~ResultsFile() {
  if (owned_ && fd_ >= 0) close(fd_);
}

std::map<std::string, CompletedResult> ResultsFile::ReadCompleted() {
  std::map<std::string, CompletedResult> done;
  if (!owned_) return done;
  std::string text;
  char buffer[1 << 16];
  off_t offset = 0;
  while (true) {
    const ssize_t n = pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0) throw std::runtime_error(fmt::format("cannot read {}: {}", path_, std::strerror(errno)));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  const std::size_t end = text.rfind('\n');
  const std::size_t keep = end == std::string::npos ? 0 : end + 1;
  if (keep < text.size()) {
    if (ftruncate(fd_, static_cast<off_t>(keep)) != 0) {
      throw std::runtime_error(fmt::format("cannot cut the incomplete last line of {}: {}", path_,
                                           std::strerror(errno)));
    }
    std::fprintf(stderr, "tarvesk: %s: cut off an incomplete last line; its task runs again\n", path_.c_str());
    text.resize(keep);
  }
  std::size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string row = text.substr(start, nl - start);
    start = nl + 1;
    ++line;
    if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json j = Json::parse(row, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("task")) {
      std::fprintf(stderr, "tarvesk: %s line %d is not a result line; ignored\n", path_.c_str(), line);
      continue;
    }
    done[j["id"].get<std::string>()] = CompletedResult{line, j["task"]};
  }
  return done;
}

void ResultsFile::Append(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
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
