// One client connection as cpp-httplib reads and writes it: the socket and
// the bytes already taken from it (the head of the next request, and
// whatever came with it). Reads never take more from the socket than they
// were asked for, so that bytes of a following request stay with the
// connection for its next turn.
#pragma once

#include <httplib.h>

#include <string>

namespace tarvesk::serve {

struct Connection {
  int fd = -1;
  std::string received;  // taken from the socket, not yet read by the server
  double deadline = 0;   // monotonic seconds by which a whole head must be in
};

class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, double readTimeoutSeconds, double writeTimeoutSeconds)
      : c_(connection), readTimeout_(readTimeoutSeconds), writeTimeout_(writeTimeoutSeconds) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  double readTimeout_, writeTimeout_;
};

// Closes the connection's socket, telling the peer first.
void CloseConnection(Connection& connection);

}  // namespace tarvesk::serve
