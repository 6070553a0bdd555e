#include "DoorServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarvesk::serve {

namespace {

// Runs each task at once on the thread that enqueues it: the accepting
// thread only hands the socket to the door.
class AtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

DoorServer::DoorServer(DoorLimits limits) : door_(limits, [this](Connection& c) { return ServeOne(c); }) {
  new_task_queue = [] { return new AtOnce; };
}

bool DoorServer::process_and_close_socket(socket_t sock) {
  // Each event of a stream is a small write that the page waits for: send
  // it at once rather than hold it for the acknowledgement of the last.
  const int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection connection;
  connection.fd = sock;
  door_.Admit(std::move(connection));
  return true;
}

bool DoorServer::ServeOne(Connection& connection) {
  ConnectionStream stream(connection, static_cast<double>(read_timeout_sec_) + read_timeout_usec_ / 1e6,
                          static_cast<double>(write_timeout_sec_) + write_timeout_usec_ / 1e6);
  bool closed = false;
  const bool answered = process_request(stream, false, closed, nullptr);
  return answered && !closed && is_running();
}

}  // namespace tarvesk::serve
