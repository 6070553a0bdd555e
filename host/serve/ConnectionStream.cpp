/*
 * Lets the HTTP library read a request whose first bytes were already taken from the socket. Reads
 * drain the connection's received bytes before they touch the socket, and each wait on the socket
 * goes through Ready with the read or write timeout. The stream borrows the Connection and never
 * closes it; that is left to CloseConnection.
 */
#include "ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvesk::serve {

namespace {

// True on a hang-up or socket error too, which the recv or send that follows then reports. An
// interrupted wait starts again with the full timeout.
bool Ready(int fd, short events, double timeoutSeconds) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// For any other address family ip becomes empty and port keeps its value.
void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

// Poll knows nothing of bytes already taken, so these count as readable without asking it.
bool ConnectionStream::is_readable() const { return !c_.received.empty() || Ready(c_.fd, POLLIN, readTimeout_); }

bool ConnectionStream::is_writable() const { return Ready(c_.fd, POLLOUT, writeTimeout_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (!c_.received.empty()) {
    // May return less than asked rather than wait for more: with 10 bytes held, a read of 4 leaves
    // 6, and a read of 20 returns 10.
    const size_t n = std::min(size, c_.received.size());
    std::memcpy(ptr, c_.received.data(), n);
    c_.received.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (!Ready(c_.fd, POLLIN, readTimeout_)) return -1;
  ssize_t n;
  do {
    n = recv(c_.fd, ptr, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would by default end the process.
    n = send(c_.fd, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) Describe(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) Describe(address, ip, port);
}

void CloseConnection(Connection& connection) {
  if (connection.fd < 0) return;
  shutdown(connection.fd, SHUT_RDWR);
  close(connection.fd);
  // Makes a second close do nothing; the system may have given the old number to another socket by
  // then.
  connection.fd = -1;
}

}  // namespace tarvesk::serve
