/*
 * Serves HTTP from one poll loop that does the socket work, while a pool of threads runs the route
 * handlers. A whole request leaves its connection for the pool under the connection's id; the
 * serialized answer comes back through a locked list and an eventfd that wakes the loop. The loop
 * then writes it out and reads the next request, lingers before closing, or goes on feeding an
 * event stream from its queue. Routes have to be in place and Bind called before Run, and Run has
 * to return before the server is destroyed.
 */
#include "HttpServer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "LineChannel.h"

namespace tarvesk::serve {

// Reading leads to Busy, and Busy to Writing or Streaming. Writing goes back to Reading on a
// connection kept open and on to Lingering on one to be closed; a stream that ends passes through
// Writing too.
enum class Phase {
  Reading,    // waiting for a whole request
  Busy,       // a thread is answering it
  Writing,    // the answer is going out
  Streaming,  // an event stream: its events go out as they come
  Lingering,  // the last answer is out and the sending side shut: reading what is left, to close cleanly
};

// Belongs to the loop's thread and has no lock; a thread of the pool knows a connection by its id
// only. An fd of -1 marks a closed one that is still to be erased.
struct HttpServer::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  Phase phase = Phase::Reading;
  std::string in;          // received, not yet taken as a request
  std::string out;         // to send
  std::size_t sent = 0;    // of out
  // Not looked at while Busy or Streaming, so a slow handler or a long stream is not cut off by
  // it.
  double deadline = 0;     // of the phase
  bool closeAfter = false; // close once out is sent
  bool continued = false;  // "100 Continue" sent for the request being read
  std::shared_ptr<EventQueue> events;
  std::function<void()> streamEnded;
  double lastSent = 0;     // of a stream: when its last chunk was queued
};

// An answer on its way from a pool thread to the loop, already serialized; events is set only when
// a stream follows the head.
struct HttpServer::Finished {
  std::uint64_t id = 0;
  std::string bytes;
  bool closeAfter = false;
  std::shared_ptr<EventQueue> events;
  std::function<void()> streamEnded;
};

namespace {

// The size is in hexadecimal: the 14 bytes of the heartbeat ": still here\n\n" go out behind an
// "e". Empty data would give "0", which ends the whole body, so callers pass only text that is not
// empty.
std::string Chunk(const std::string& data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

// A GET route also answers HEAD; Serialize then leaves the body out.
bool RouteAllows(const std::string& routeMethod, const std::string& method) {
  return routeMethod == method || (routeMethod == "GET" && method == "HEAD");
}

}  // namespace

// Header names compare without regard to case, so setting "cache-control" after "Cache-Control"
// replaces the value and keeps the first spelling.
void HttpAnswer::SetHeader(const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// A requestThreads of 0 or less still gives one thread, as a pool without any would never answer.
HttpServer::HttpServer(ServerLimits limits)
    : limits_(limits),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      pool_(std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(std::max(1, limits.requestThreads)))) {
  if (wakeFd_ < 0) throw std::runtime_error("cannot make the server's wake-up");
}

HttpServer::~HttpServer() {
  Stop();
  if (pool_) pool_->shutdown();
  for (auto& [id, c] : connections_) Close(*c);
  if (listenFd_ >= 0) close(listenFd_);
  // Closed after the pool has shut down, because Answer ends with a write to it on a pool thread.
  close(wakeFd_);
}

// The pattern has to match the whole path, and the first route that fits wins, so order matters.
// Pool threads read routes_ without a lock: add no route once Run has begun.
void HttpServer::Route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back(RouteEntry{method, std::regex(pattern), std::move(handler)});
}

// Tries each address the name resolves to and keeps the first that can be bound and listened on.
// Returns the port really bound, which for port 0 is the one the system picked.
int HttpServer::Bind(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error(fmt::format("cannot listen on {}: no such address", address));
  }
  int error = 0;
  for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listenFd_ = fd;
    } else {
      // Saved before close, which may change errno.
      error = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd_ < 0) {
    throw std::runtime_error(fmt::format("cannot listen on {} port {}: {}", address, port, std::strerror(error)));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// Only asks the loop to end and does not wait for it; Run closes the connections on its own
// thread.
void HttpServer::Stop() {
  stopping_ = true;
  Wake();
}

void HttpServer::Wake() {
  const std::uint64_t one = 1;
  // The result can be ignored: the write would block only with the counter at its maximum, and
  // then the loop is due to wake anyway.
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

std::string HttpServer::Refusal(int status, const std::string& reason) const {
  HttpAnswer answer;
  answer.status = status;
  if (refusal_) refusal_(status, reason, answer);
  if (answer.body.empty()) answer.SetContent(reason + "\n", "text/plain; charset=utf-8");
  HttpRequest none;
  none.method = "GET";
  return Serialize(none, answer, false);
}

std::string HttpServer::Serialize(const HttpRequest& request, HttpAnswer& answer, bool keepAlive) const {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, StatusText(answer.status));
  for (const auto& [name, value] : defaultHeaders_) out += name + ": " + value + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
  if (answer.events) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    // Also sent for HEAD, with the length that the body would have had.
    out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  }
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (request.method != "HEAD") out += answer.body;
  return out;
}

// On a thread of the pool: the route's answer, handed back to the watcher.
void HttpServer::Answer(std::uint64_t id, RoutedRequest request) {
  HttpAnswer answer;
  bool routed = false;
  try {
    // A guard that returns true has settled the answer itself, and no route is tried.
    if (!guard_ || !guard_(request, answer)) {
      for (const RouteEntry& route : routes_) {
        std::smatch match;
        if (!RouteAllows(route.method, request.method) || !std::regex_match(request.path, match, route.pattern)) {
          continue;
        }
        request.matches.assign(match.begin(), match.end());
        route.handler(request, answer);
        routed = true;
        break;
      }
      if (!routed) answer.status = 404;
    }
  } catch (const std::exception&) {
    // Drops whatever the handler had set before it threw, headers and event queue included.
    answer = HttpAnswer{};
    answer.status = 500;
  }
  if (answer.status >= 400 && answer.body.empty() && refusal_) {
    refusal_(answer.status, answer.status == 404 ? "not found" : "internal error", answer);
  }
  auto finished = std::make_unique<Finished>();
  finished->id = id;
  const bool keepAlive = request.KeepAlive() && !answer.events;
  // A stream's head says keep-alive although closeAfter is decided later: FeedStreams sets it once
  // the queue closes.
  finished->bytes = Serialize(request, answer, keepAlive || static_cast<bool>(answer.events));
  finished->closeAfter = !keepAlive && !answer.events;
  if (request.method != "HEAD") {
    finished->events = answer.events;
    finished->streamEnded = answer.streamEnded;
  } else if (answer.streamEnded) {
    // A HEAD request gets no stream, so its end is reported at once.
    answer.streamEnded();
  }
  {
    std::lock_guard<std::mutex> lock(finishedMutex_);
    finished_.push_back(std::move(finished));
  }
  Wake();
}

void HttpServer::Run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (!stopping_) {
    const double now = host::MonotonicSeconds();
    // The order counts: events pushed before TakeFinished sets a stream's wake-up woke nobody, and
    // FeedStreams picks them up in this same pass.
    TakeFinished(now);
    FeedStreams(now);
    ExpireDeadlines(now);

    fds.clear();
    polled.clear();
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    fds.push_back(pollfd{listenFd_, POLLIN, 0});
    double next = now + 1;
    bool streaming = false;
    for (auto& [id, c] : connections_) {
      short events = 0;
      switch (c->phase) {
        case Phase::Reading: events = POLLIN; break;
        case Phase::Busy: break;
        case Phase::Writing: break;
        case Phase::Streaming: events = POLLIN; streaming = true; break;
        case Phase::Lingering: events = POLLIN; break;
      }
      if (c->sent < c->out.size()) events |= POLLOUT;
      if (c->phase != Phase::Busy && c->phase != Phase::Streaming) next = std::min(next, c->deadline);
      // Left out of fds and polled alike, so that polled[i] always belongs to fds[i + 2], behind
      // the wake-up and the listening socket.
      if (events == 0) continue;
      fds.push_back(pollfd{c->fd, events, 0});
      polled.push_back(c.get());
    }
    // A heartbeat is thus noticed at most about a quarter of its interval late: with 2 s between
    // heartbeats the loop wakes at least every 0.5 s.
    if (streaming) next = std::min(next, now + limits_.heartbeatSeconds / 4);
    // The extra millisecond makes up for the cut to whole ones: with 0.4 ms left, a timeout of 0
    // would spin until the deadline had passed.
    const int timeoutMs = std::max(0, static_cast<int>((next - now) * 1000) + 1);
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      // One read sets the counter back to zero, however many wake-ups came. One that comes after
      // it makes the next poll return at once.
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    const double then = host::MonotonicSeconds();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      const short revents = fds[i + 2].revents;
      if (revents & POLLOUT) OnWritable(c, then);
      // OnWritable may just have closed the connection, hence the look at fd.
      if (c.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) OnReadable(c, then);
    }
    // Erased only now, since polled holds plain pointers into the map's connections.
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = it->second->fd < 0 ? connections_.erase(it) : std::next(it);
    }
    if (fds[1].revents != 0) Accept(then);
  }
  // Closed while the pool still runs, so that streamEnded callbacks go to its threads; shutdown
  // then waits for them. Without pool_, the server cannot run a second time.
  for (auto& [id, c] : connections_) Close(*c);
  connections_.clear();
  pool_->shutdown();
  pool_.reset();
}

void HttpServer::Accept(double now) {
  // At most 256 in one pass, so that a rush of arrivals does not hold up the open connections;
  // poll reports the rest again.
  for (int i = 0; i < 256; ++i) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // Out of sockets: the connection waiting longest for its request makes room.
      if (!CloseOldestWaiting()) return;
      fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    // Each event of a stream is a small write that the page waits for: send
    // it at once rather than hold it for the acknowledgement of the last.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connections_.size() >= limits_.maxConnections) CloseOldestWaiting();
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->fd = fd;
    c->deadline = now + limits_.requestSeconds;
    connections_[c->id] = std::move(c);
  }
}

// Spares connections that are being answered or streaming. It erases from the map, so it must not
// be called from a loop over connections_ or polled.
bool HttpServer::CloseOldestWaiting() {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    Connection& c = *it->second;
    if (c.fd >= 0 && (c.phase == Phase::Reading || c.phase == Phase::Lingering)) {
      Close(c);
      connections_.erase(it);
      return true;
    }
  }
  return false;
}

void HttpServer::OnReadable(Connection& c, double now) {
  char buffer[16384];
  // A request's bytes, its body's chunk framing included, never need more room than this.
  const std::size_t room = limits_.wire.maxHeadBytes + 2 * limits_.wire.maxBodyBytes + 4096;
  while (c.fd >= 0) {
    ssize_t n;
    do {
      n = recv(c.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Zero means that the client has closed its side. This is also how the end of a stream's page
    // is noticed, and the end of lingering.
    if (n <= 0) {
      Close(c);
      return;
    }
    if (c.phase != Phase::Reading) continue;  // a stream's or a closing connection's bytes are not read
    c.in.append(buffer, static_cast<std::size_t>(n));
    if (c.in.size() > room) {
      c.out = Refusal(413, fmt::format("the body is larger than {} bytes", limits_.wire.maxBodyBytes));
      c.sent = 0;
      CloseLater(c, now);
      return;
    }
    // A read that did not fill the buffer has most likely emptied the socket; if not, poll reports
    // it again.
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  if (c.fd >= 0 && c.phase == Phase::Reading) TakeRequest(c, now);
}

// Takes at most one request from c.in; while one is Busy, later bytes wait in c.in or in the
// socket.
void HttpServer::TakeRequest(Connection& c, double now) {
  RoutedRequest request;
  const WireResult r = ReadRequest(c.in, limits_.wire, request);
  switch (r.state) {
    case WireState::NeedMore: return;
    case WireState::HeadIn:
      if (r.expectsContinue && !c.continued) {
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        c.continued = true;
        // The phase is still Reading, so OnWritable sends and returns without coming back here.
        // What does not fit goes out on a later POLLOUT.
        OnWritable(c, now);
      }
      return;
    case WireState::Refused:
      c.out = Refusal(r.status, r.reason);
      c.sent = 0;
      CloseLater(c, now);
      return;
    case WireState::Whole: break;
  }
  // Bytes beyond this request are the start of the next one, which OnWritable looks for once the
  // answer is out.
  c.in.erase(0, r.consumed);
  c.continued = false;
  c.phase = Phase::Busy;
  const std::uint64_t id = c.id;
  // The task carries the id and not a reference, because the connection may be erased before the
  // answer is ready.
  pool_->enqueue([this, id, request = std::move(request)]() mutable { Answer(id, std::move(request)); });
}

void HttpServer::OnWritable(Connection& c, double now) {
  while (c.sent < c.out.size()) {
    ssize_t n;
    do {
      n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Close(c);
      return;
    }
    c.sent += static_cast<std::size_t>(n);
  }
  // The socket is full: out and sent stay as they are, and Run asks for POLLOUT.
  if (c.sent < c.out.size()) return;
  c.out.clear();
  c.sent = 0;
  if (c.phase != Phase::Writing) return;
  if (c.closeAfter) {
    // Closing with unread bytes in the socket can make TCP reset the connection and cost the
    // client the end of its answer. So only the sending side shuts, and OnReadable drains the rest
    // until the client closes or the deadline passes.
    shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Lingering;
    c.deadline = now + limits_.lingerSeconds;
    return;
  }
  // Kept open: the next request may be here already.
  c.phase = Phase::Reading;
  c.deadline = now + limits_.requestSeconds;
  // No POLLIN would come for a request that already lies in c.in.
  TakeRequest(c, now);
}

void HttpServer::TakeFinished(double now) {
  std::vector<std::unique_ptr<Finished>> done;
  {
    std::lock_guard<std::mutex> lock(finishedMutex_);
    // Swapped out so that pool threads wait for the lock only briefly, not while answers are sent.
    done.swap(finished_);
  }
  for (auto& f : done) {
    const auto it = connections_.find(f->id);
    if (it == connections_.end() || it->second->fd < 0) {
      // The client went away while its answer was made.
      if (f->events && f->streamEnded) pool_->enqueue(f->streamEnded);
      continue;
    }
    Connection& c = *it->second;
    c.out = std::move(f->bytes);
    c.sent = 0;
    if (f->events) {
      c.phase = Phase::Streaming;
      c.events = f->events;
      c.streamEnded = f->streamEnded;
      c.lastSent = now;
      c.events->SetWake([this] { Wake(); });
    } else {
      c.phase = Phase::Writing;
      c.closeAfter = f->closeAfter;
      // One second more for each MiB: an answer of 5 MiB gets answerSeconds + 5. Progress does not
      // extend it.
      c.deadline = now + limits_.answerSeconds + static_cast<double>(c.out.size()) / (1 << 20);
    }
    OnWritable(c, now);
  }
}

void HttpServer::FeedStreams(double now) {
  for (auto& [id, cp] : connections_) {
    Connection& c = *cp;
    if (c.phase != Phase::Streaming || c.fd < 0) continue;
    bool open = true;
    // A timeout of zero, as waiting here would hold up every connection.
    const std::string events = c.events->Take(std::chrono::milliseconds(0), open);
    if (!events.empty()) {
      c.out += Chunk(events);
      c.lastSent = now;
    } else if (open && now - c.lastSent >= limits_.heartbeatSeconds) {
      c.out += Chunk(": still here\n\n");
      c.lastSent = now;
    }
    // Counts only what is still unsent, so a long stream that is read in time does not reach the
    // limit.
    if (c.out.size() - c.sent > limits_.maxStreamBytes) {
      // A page that reads its events this slowly is cut off.
      Close(c);
      continue;
    }
    if (!open) {
      // The empty last chunk ends the chunked body. Events taken in the same pass stand before it,
      // so none are lost at the close.
      c.out += "0\r\n\r\n";
      c.phase = Phase::Writing;
      c.closeAfter = true;
      c.deadline = now + limits_.answerSeconds;
      if (c.streamEnded) {
        pool_->enqueue(c.streamEnded);
        // Cleared so that Close does not report the end a second time.
        c.streamEnded = nullptr;
      }
    }
    if (c.sent < c.out.size()) OnWritable(c, now);
  }
}

// The caller puts the answer in c.out and sets c.sent to 0 first. On return the connection may
// already be lingering or closed.
void HttpServer::CloseLater(Connection& c, double now) {
  c.phase = Phase::Writing;
  c.closeAfter = true;
  c.in.clear();
  c.deadline = now + limits_.answerSeconds;
  OnWritable(c, now);
}

void HttpServer::ExpireDeadlines(double now) {
  for (auto& [id, cp] : connections_) {
    Connection& c = *cp;
    if (c.fd < 0 || now <= c.deadline) continue;
    switch (c.phase) {
      case Phase::Reading: {
        // Stray line ends do not count as a request: "\r\n" alone is closed silently, while "GET"
        // gets a 408.
        const bool started = c.in.find_first_not_of("\r\n") != std::string::npos;
        if (!started) {
          Close(c);  // idle: nothing to answer
        } else {
          c.out = Refusal(408, fmt::format("the request did not arrive whole within {} s",
                                           limits_.requestSeconds));
          c.sent = 0;
          CloseLater(c, now);
          // Replaces the deadline that CloseLater or OnWritable has set: a client already late
          // gets only the short linger time.
          c.deadline = now + limits_.lingerSeconds;
        }
        break;
      }
      case Phase::Writing:    // a client that does not take its answer
      case Phase::Lingering:
        Close(c);
        break;
      case Phase::Busy:
      case Phase::Streaming:
        break;
    }
  }
  // A second loop, because erasing inside the range-for above would invalidate its iterator.
  for (auto it = connections_.begin(); it != connections_.end();) {
    it = it->second->fd < 0 ? connections_.erase(it) : std::next(it);
  }
}

// May be called twice; the second call does nothing. The entry stays in the map, since callers
// still hold references to it, and is erased by a later sweep.
void HttpServer::Close(Connection& c) {
  if (c.fd < 0) return;
  close(c.fd);
  c.fd = -1;
  // The queue can outlive the connection, and its pushes need no longer wake the loop.
  if (c.events) c.events->SetWake(nullptr);
  if (c.streamEnded) {
    // On the pool, so that the callback does not hold up the loop; run directly once Run has given
    // the pool up.
    if (pool_) {
      pool_->enqueue(c.streamEnded);
    } else {
      c.streamEnded();
    }
    c.streamEnded = nullptr;
  }
}

}  // namespace tarvesk::serve
