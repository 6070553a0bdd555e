// Which Host and Origin headers the server answers: its own address only,
// so that a page of another site cannot reach it through a name that
// resolves to 127.0.0.1 (DNS rebinding).
#pragma once

#include <string>

namespace tarvesk::serve {

class HostCheck {
 public:
  HostCheck(std::string bindAddress, int port) : bind_(std::move(bindAddress)), port_(port) {}
  void SetPort(int port) { port_ = port; }

  // The bound address or "localhost", with this server's port.
  bool AllowsHost(const std::string& host) const;
  // An absent Origin (no browser, or a same-origin GET) or http://<allowed host>.
  bool AllowsOrigin(const std::string& origin) const;

 private:
  std::string bind_;
  int port_;
};

}  // namespace tarvesk::serve
