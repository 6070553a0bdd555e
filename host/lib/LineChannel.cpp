/*
 * Reads and writes newline-terminated text on file descriptors. A reader alternates the two calls:
 * Fill appends whatever bytes have arrived to the buffer, and Next cuts complete lines from its
 * front, keeping a partial line for later.
 */
#include "LineChannel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tarvesk::host {

namespace {
// A line longer than this is no line of the protocol; the reader gives up.
constexpr std::size_t kMaxLine = 1 << 20;
}  // namespace

bool LineReader::Next(std::string& line) {
  const std::size_t newline = buffer_.find('\n');
  if (newline == std::string::npos) return false;
  line.assign(buffer_, 0, newline);
  buffer_.erase(0, newline + 1);
  return true;
}

bool LineReader::Fill(int timeoutMs) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    closed_ = true;
    return false;
  }
  // A timeout also returns true, so true does not promise new data; the caller learns that from
  // Next.
  if (ready == 0) return true;
  char chunk[4096];
  ssize_t n;
  do {
    n = read(fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  // A read of 0 means the other end closed. The limit covers the whole buffer, including complete
  // lines not yet taken, so Next should empty it between fills.
  if (n <= 0 || buffer_.size() + static_cast<std::size_t>(n) > kMaxLine) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool WriteLine(int fd, const std::string& text) {
  std::string out = text + '\n';
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace tarvesk::host
