/*
 * Decides whether a request's Host and Origin headers name this server, by comparing them with the
 * address and port it is bound to. AllowsOrigin strips the scheme and leaves the rest to
 * AllowsHost.
 */
#include "HostCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tarvesk::serve {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsAddressLiteral(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool IsWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }


}  // namespace

bool HostCheck::AllowsHost(const std::string& header) const {
  const std::string host = Lower(header);
  std::string name;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:8080" gives "::1" and
    // "8080".
    name = host.substr(1, close - 1);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port = host.substr(close + 2);
    }
  } else {
    const std::size_t colon = host.rfind(':');
    name = host.substr(0, colon);
    if (colon != std::string::npos) port = host.substr(colon + 1);
  }
  // A header without a port means 80, the HTTP default, and so passes only when the server listens
  // there.
  if (port.empty() ? port_ != 80 : port != std::to_string(port_)) return false;
  if (name == bind_ || name == "localhost") return true;
  // Listening everywhere, the server is reached by any of the machine's
  // addresses; a literal address cannot have been rebound by DNS.
  if (IsWildcard(bind_)) return IsAddressLiteral(name);
  // Bound by the name localhost: its loopback addresses.
  return Lower(bind_) == "localhost" && (name == "127.0.0.1" || name == "::1");
}

bool HostCheck::AllowsOrigin(const std::string& origin) const {
  // A request without an Origin passes; "null" and https origins fail the prefix test below.
  if (origin.empty()) return true;
  const std::string prefix = "http://";
  if (Lower(origin).rfind(prefix, 0) != 0) return false;
  return AllowsHost(origin.substr(prefix.size()));
}

}  // namespace tarvesk::serve
