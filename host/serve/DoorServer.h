// The browser host's HTTP server: cpp-httplib's routing and answers, with
// every connection passed through the connection door between requests
// instead of holding a thread while it waits.
#pragma once

#include <httplib.h>

#include "ConnectionDoor.h"

namespace tarvesk::serve {

class DoorServer : public httplib::Server {
 public:
  explicit DoorServer(DoorLimits limits);
  // After stop() and the end of listen_after_bind(): closes the waiting
  // connections and waits for the requests being served.
  void CloseDoor() { door_.Stop(); }

 private:
  // cpp-httplib hands each accepted socket here, on its accepting thread.
  bool process_and_close_socket(socket_t sock) override;
  bool ServeOne(Connection& connection);

  ConnectionDoor door_;
};

}  // namespace tarvesk::serve
