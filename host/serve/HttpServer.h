// The browser host's HTTP server. One thread watches every connection: it
// reads each request whole (or refuses it) and writes each answer out as
// the client takes it, so that a client that sends or reads slowly costs
// a socket and a buffer, never a thread. Whole requests are answered on a
// small pool of threads, which never touch a socket; event streams are
// written by the watching thread from their queues.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "EventQueue.h"
#include "HttpWire.h"

namespace tarvesk::serve {

struct ServerLimits {
  WireLimits wire;
  double requestSeconds = 4;   // from arriving (or from the last answer) to a whole request
  double answerSeconds = 10;   // to write an answer out, plus a second for each MiB of it
  double lingerSeconds = 2;    // after a refusal, for the client to see it before the socket closes
  double heartbeatSeconds = 0.5;  // a quiet event stream sends a comment this often
  std::size_t maxConnections = 4000;   // beyond, the connection waiting longest for its request is closed
  std::size_t maxStreamBytes = 1u << 20;  // events not yet taken by a page; beyond, its stream is closed
  int requestThreads = 8;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType;
  // An event stream: its body is what the queue gives for as long as it is
  // open; streamEnded runs once the stream's connection has closed.
  std::shared_ptr<EventQueue> events;
  std::function<void()> streamEnded;

  void SetContent(std::string content, std::string type) {
    body = std::move(content);
    contentType = std::move(type);
  }
  void SetHeader(const std::string& name, const std::string& value);
};

// A route's handler: request.matches holds the pattern's groups.
struct RoutedRequest : HttpRequest {
  std::vector<std::string> matches;
};
using Handler = std::function<void(const RoutedRequest&, HttpAnswer&)>;

class HttpServer {
 public:
  explicit HttpServer(ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The path must match pattern whole. A GET route also answers HEAD.
  void Route(const std::string& method, const std::string& pattern, Handler handler);
  // Runs before routing; returns true when it has answered.
  void SetGuard(std::function<bool(const HttpRequest&, HttpAnswer&)> guard) { guard_ = std::move(guard); }
  // Fills the answer of a refusal: by this server (status, reason) or by
  // a handler that set an error status and no body.
  void SetRefusal(std::function<void(int, const std::string&, HttpAnswer&)> refusal) {
    refusal_ = std::move(refusal);
  }
  // Sent with every answer.
  void SetDefaultHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    defaultHeaders_ = std::move(headers);
  }

  // Listens on address and port (0: any free one); returns the port.
  // Throws std::runtime_error when it cannot.
  int Bind(const std::string& address, int port);
  // Serves until Stop(); then closes every connection, ends every stream
  // and waits for the requests being answered.
  void Run();
  // From any thread.
  void Stop();

 private:
  struct Connection;
  struct Finished;
  void Answer(std::uint64_t id, RoutedRequest request);
  std::string Serialize(const HttpRequest& request, HttpAnswer& answer, bool keepAlive) const;
  std::string Refusal(int status, const std::string& reason) const;
  void Wake();

  void Accept(double now);
  bool CloseOldestWaiting();
  void OnReadable(Connection& c, double now);
  void OnWritable(Connection& c, double now);
  void TakeRequest(Connection& c, double now);
  void TakeFinished(double now);
  void FeedStreams(double now);
  void CloseLater(Connection& c, double now);
  void Close(Connection& c);
  void ExpireDeadlines(double now);

  const ServerLimits limits_;
  struct RouteEntry {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<RouteEntry> routes_;
  std::function<bool(const HttpRequest&, HttpAnswer&)> guard_;
  std::function<void(int, const std::string&, HttpAnswer&)> refusal_;
  std::vector<std::pair<std::string, std::string>> defaultHeaders_;

  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;  // the watcher's own; oldest first
  std::mutex finishedMutex_;
  std::vector<std::unique_ptr<Finished>> finished_;  // answers made, for the watcher to write
  std::unique_ptr<httplib::ThreadPool> pool_;
};

}  // namespace tarvesk::serve
