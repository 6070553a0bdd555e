/*
 * One watcher thread polls the sockets of all waiting connections, and two thread pools serve the
 * requests that have come in whole. Admit puts a connection in arrivals_ under mutex_ and writes
 * to wakeFd_; the watcher wakes, moves it to waiting_, which it alone touches, and collects its
 * bytes there. Dispatch hands a whole request to a pool, whose thread serves it and then admits
 * the connection again or closes it. Stop ends the watcher before the pools, so nothing is
 * dispatched to a pool that has shut down.
 */
#include "ConnectionDoor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "LineChannel.h"

namespace tarvesk::serve {

namespace {

// The declared length of the request's body, 0 when the head declares none.
std::size_t DeclaredLength(const std::string& head) {
  // The leading line break ties the match to the start of a header line, so the same words inside
  // a value don't count.
  const std::string name = "\r\ncontent-length:";
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  const std::size_t at = lower.find(name);
  if (at == std::string::npos) return 0;
  std::size_t i = at + name.size();
  while (i < lower.size() && lower[i] == ' ') ++i;
  std::size_t length = 0;
  for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i) {
    // Stops before the multiplication can overflow; what has been read by then is already above
    // 2^40.
    if (length > (std::size_t{1} << 40)) break;
    length = length * 10 + static_cast<std::size_t>(lower[i] - '0');
  }
  return length;
}

// A finished head is never too long here, however many body bytes follow it.
bool HeadTooLong(const std::string& received, std::size_t maxHeadBytes) {
  return received.size() >= maxHeadBytes && received.find("\r\n\r\n") == std::string::npos;
}

// Takes what the socket holds, up to the room a request may take. False
// when the peer has closed the connection or it failed.
bool Receive(Connection& c, std::size_t limit) {
  // One call takes at most 4096 bytes; poll reports the socket again while more is left. A
  // connection that has filled its limit gets false, and so is closed.
  char buffer[4096];
  const std::size_t room = std::min(sizeof buffer, limit - std::min(limit, c.received.size()));
  if (room == 0) return false;
  ssize_t n;
  do {
    n = recv(c.fd, buffer, room, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Nothing to read just now is no failure: the connection goes on waiting.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  c.received.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// With the blank line found at 100 and a declared length of 20, the request is whole from 124
// bytes on: 100, the 4 bytes of the blank line, and the body.
bool RequestIsWhole(const std::string& received, std::size_t maxBodyBytes) {
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::size_t length = DeclaredLength(received.substr(0, end + 2));
  // A body longer than the server takes is refused by the server at once.
  return length > maxBodyBytes || received.size() >= end + 4 + length;
}

bool AsksForEventStream(const std::string& head) {
  const std::string path = "GET /api/events";
  if (head.compare(0, path.size(), path) != 0 || head.size() <= path.size()) return false;
  // The character after the path must end it, so that a longer path with the same beginning is not
  // taken for the stream.
  const char next = head[path.size()];
  return next == ' ' || next == '?';
}

ConnectionDoor::ConnectionDoor(DoorLimits limits, Serve serve)
    : limits_(limits),
      serve_(std::move(serve)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      requests_(static_cast<std::size_t>(limits.requestThreads)),
      streams_(static_cast<std::size_t>(limits.streamThreads)) {
  if (wakeFd_ < 0) throw std::runtime_error("cannot make the connection door's wake-up");
  // Started last, because Watch uses the limits, the wake-up descriptor and both pools.
  watcher_ = std::thread([this] { Watch(); });
}

ConnectionDoor::~ConnectionDoor() {
  Stop();
  // Closed only after Stop, since the watcher and the pool threads use the descriptor until they
  // have ended.
  close(wakeFd_);
}

void ConnectionDoor::Admit(Connection connection) {
  connection.deadline = host::MonotonicSeconds() + limits_.headSeconds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      arrivals_.push_back(std::move(connection));
      // Moving a Connection copies its descriptor number; without this reset the close below would
      // shut the socket just queued.
      connection.fd = -1;
    }
  }
  CloseConnection(connection);  // only when the door is closed
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

bool ConnectionDoor::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void ConnectionDoor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  // The mutex is not held during these waits: the watcher needs it to see stopping_, and a pool
  // thread needs it to admit its connection again.
  if (watcher_.joinable()) watcher_.join();
  requests_.shutdown();
  streams_.shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  // Arrivals the watcher never took. Admit adds none once stopping_ is set, so the list stays
  // empty afterwards.
  for (Connection& c : arrivals_) CloseConnection(c);
  arrivals_.clear();
}

void ConnectionDoor::TakeArrivals() {
  std::vector<Connection> arrived;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(arrivals_);
  }
  for (Connection& c : arrived) {
    // A connection back from its answer may hold the next head already.
    if (RequestIsWhole(c.received, limits_.maxBodyBytes)) {
      Dispatch(std::move(c));
    } else {
      waiting_.push_back(std::move(c));
    }
  }
  while (waiting_.size() > limits_.maxWaiting) {
    // New connections join at the back and Watch keeps the order, so the front has waited longest.
    // With a limit of 512 and 514 waiting, the first two are closed.
    CloseConnection(waiting_.front());
    waiting_.erase(waiting_.begin());
  }
}

void ConnectionDoor::Watch() {
  std::vector<pollfd> fds;
  while (!Stopping()) {
    TakeArrivals();
    const double now = host::MonotonicSeconds();
    double next = now + 1;
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    for (const Connection& c : waiting_) {
      // Entry i + 1 belongs to waiting_[i], as entry 0 is the wake-up; waiting_ must not change
      // until the loop after poll has used the results.
      fds.push_back(pollfd{c.fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    // The extra millisecond makes up for the truncation, so that poll doesn't return just short of
    // a deadline: 0.25 s left gives about 251 ms. A deadline already past gives 0.
    const int timeoutMs = std::max(0, static_cast<int>((next - now) * 1000) + 1);
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      // Reading resets the eventfd's counter; otherwise every later poll would return at once.
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    const double then = host::MonotonicSeconds();
    std::vector<Connection> still;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      Connection& c = waiting_[i];
      const bool readable = fds[i + 1].revents != 0;
      if (readable && !Receive(c, limits_.maxHeadBytes + limits_.maxBodyBytes)) {
        CloseConnection(c);
      } else if (RequestIsWhole(c.received, limits_.maxBodyBytes)) {
        // Tested before the deadline, so a request completed in this round is served even if its
        // time has just run out.
        Dispatch(std::move(c));
      } else if (then > c.deadline || HeadTooLong(c.received, limits_.maxHeadBytes)) {
        CloseConnection(c);
      } else {
        still.push_back(std::move(c));
      }
    }
    waiting_.swap(still);
  }
  for (Connection& c : waiting_) CloseConnection(c);
  waiting_.clear();
}

void ConnectionDoor::Dispatch(Connection connection) {
  // The pool is chosen before the move below empties the connection's bytes.
  httplib::ThreadPool& pool = AsksForEventStream(connection.received) ? streams_ : requests_;
  pool.enqueue([this, c = std::move(connection)]() mutable { ServeAndReturn(c); });
}

void ConnectionDoor::ServeAndReturn(Connection& connection) {
  if (serve_(connection)) {
    // Bytes of a following request travel back with the connection, which gets a fresh deadline.
    Admit(std::move(connection));
  } else {
    CloseConnection(connection);
  }
}

}  // namespace tarvesk::serve
