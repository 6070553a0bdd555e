/*
 * Joins pushed events into event-stream text under one mutex, and tells the taker by condition
 * variable and by callback.
 */
#include "EventQueue.h"

namespace tarvesk::serve {

bool EventQueue::Push(const std::string& name, const std::string& data) {
  bool open;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // With maxBytes_ at 100 and 60 bytes pending, 40 bytes of data still go in, while 41 close the
    // queue.
    if (pending_.size() + data.size() > maxBytes_) {
      closed_ = true;
      pending_.clear();
    } else {
      pending_ += "event: " + name + "\ndata: " + data + "\n\n";
    }
    open = !closed_;
    wake = wake_;
  }
  ready_.notify_all();
  // Called without the lock: a callback that used the queue would deadlock on mutex_.
  if (wake) wake();
  return open;
}

std::string EventQueue::Take(std::chrono::milliseconds timeout, bool& open) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !pending_.empty(); });
  open = !closed_;
  std::string out;
  out.swap(pending_);
  return out;
}

// Leaves pending_ alone, so that the next Take still hands out the last events, with open false.
void EventQueue::Close() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wake = wake_;
  }
  ready_.notify_all();
  if (wake) wake();
}

void EventQueue::SetWake(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
  }
}

}  // namespace tarvesk::serve
