#include "Claims.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Inputs.h"

namespace tarvesk::host::sweep {

namespace {

constexpr char kDone[] = "done\n";

std::string Contents(int fd) {
  char buffer[256];
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void Write(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error(fmt::format("cannot write a claim: {}", std::strerror(errno)));
  }
}

}  // namespace

Claims::Claims(const std::string& folder) : folder_(folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    throw UsageError(fmt::format("--claims: cannot make the folder {}: {}", folder, ec.message()));
  }
}

Claims::~Claims() {
  for (const auto& [ordinal, fd] : held_) close(fd);
}

bool Claims::Claim(int ordinal) {
  const std::string path = fmt::format("{}/task-{}", folder_, ordinal);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(fmt::format("cannot make the claim {}: {}", path, std::strerror(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || Contents(fd) == kDone) {
    close(fd);
    return false;
  }
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  Write(fd, fmt::format("running on {} as process {}\n", host, getpid()));
  held_[ordinal] = fd;
  return true;
}

void Claims::Done(int ordinal) {
  const auto it = held_.find(ordinal);
  if (it == held_.end()) return;
  Write(it->second, kDone);
  close(it->second);
  held_.erase(it);
}

}  // namespace tarvesk::host::sweep
