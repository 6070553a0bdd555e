// Where a connection waits, with no thread of its own, until its next
// request has come in whole: the head (request line and headers) and the
// body of the length it declares. A request that is not whole by the
// deadline closes the connection, so that slow or idle clients cost a
// socket and nothing more. A whole request goes to one of two sets of
// threads: event streams, which stay open for as long as their
// page, to theirs; every other request to the others, which therefore
// always have a thread free for a page that loads.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ConnectionStream.h"

namespace tarvesk::serve {

struct DoorLimits {
  double headSeconds = 4;             // from arriving (or from the last answer) to a whole request
  std::size_t maxHeadBytes = 16384;   // a longer head closes the connection
  std::size_t maxBodyBytes = 65536;   // a body declared longer is left to the server to refuse
  std::size_t maxWaiting = 512;       // beyond, the connection waiting longest is closed
  int requestThreads = 16;
  int streamThreads = 40;
};

// True when received starts with a whole request: its head, and its body
// when the head declares a length of at most maxBodyBytes.
bool RequestIsWhole(const std::string& received, std::size_t maxBodyBytes);
// True when the head asks for the event stream.
bool AsksForEventStream(const std::string& head);

class ConnectionDoor {
 public:
  // Serves the one request whose head is in the connection's received
  // bytes; returns true when the connection stays open for another.
  using Serve = std::function<bool(Connection&)>;

  ConnectionDoor(DoorLimits limits, Serve serve);
  ~ConnectionDoor();
  ConnectionDoor(const ConnectionDoor&) = delete;
  ConnectionDoor& operator=(const ConnectionDoor&) = delete;

  // Takes the connection over; its deadline starts now.
  void Admit(Connection connection);
  // Closes every waiting connection and waits for the requests being
  // served; a connection admitted from then on is closed.
  void Stop();

 private:
  void Watch();
  void TakeArrivals();
  void Dispatch(Connection connection);
  void ServeAndReturn(Connection& connection);
  bool Stopping();

  const DoorLimits limits_;
  const Serve serve_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::vector<Connection> arrivals_;  // admitted, not yet watched (under mutex_)
  bool stopping_ = false;             // under mutex_
  std::vector<Connection> waiting_;   // the watcher's own
  httplib::ThreadPool requests_;
  httplib::ThreadPool streams_;
  std::thread watcher_;
};

}  // namespace tarvesk::serve
