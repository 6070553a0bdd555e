// The server-sent events waiting for one page's stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace tarvesk::serve {

class EventQueue {
 public:
  explicit EventQueue(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Adds one event. A page that reads so slowly that maxBytes pile up is
  // cut off: the queue closes and the push returns false.
  bool Push(const std::string& name, const std::string& data);
  // Waits up to timeout for events and takes them all, in the event-stream
  // format; empty when none came. open turns false once the queue is closed.
  std::string Take(std::chrono::milliseconds timeout, bool& open);
  void Close();
  // Called after each push and at the close, on the thread that made it:
  // how the one who writes the stream out learns that there is more.
  void SetWake(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string pending_;
  std::size_t maxBytes_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace tarvesk::serve
