// Every run the server knows of: the queue, the workers that run them, the
// pages (sessions) that follow them over server-sent events.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EventQueue.h"
#include "RunBody.h"
#include "WorkerProtocol.h"

namespace tarvesk::serve {

struct BoardLimits {
  int maxRuns = 1;              // workers at once; the rest wait in the queue
  double timeLimitSeconds = 600;  // wall time from a run's start to its kill
  int keepRuns = 200;           // finished runs kept for their tables
  int maxQueued = 256;          // a submission beyond this is refused
  int maxSessions = 32;         // pages following the server at once
  std::size_t maxPendingBytes = 8u << 20;  // events waiting for one page
};

enum class CommandResult { Done, NoSuchRun, Ended, Queued };

class RunBoard {
 public:
  RunBoard(std::string executable, std::string library, BoardLimits limits);
  ~RunBoard();
  RunBoard(const RunBoard&) = delete;
  RunBoard& operator=(const RunBoard&) = delete;

  // A page's event stream: its id and queue, or no queue when too many
  // pages are open. The first event, "hello", tells the page its id.
  std::shared_ptr<EventQueue> OpenSession(std::string& id);
  // The page's stream has ended: its runs are stopped.
  void CloseSession(const std::string& id);

  // Queues a run; returns its id. Throws FieldError("session") for an
  // unknown page, std::length_error when the queue is full.
  int Submit(const RunRequest& request);
  CommandResult Command(int id, WorkerCommand command);
  // Stops every run of ids that has not ended, the waiting ones first, all
  // at once; returns the ids of those known.
  std::vector<int> StopMany(const std::vector<int>& ids);

  bool Status(int id, nlohmann::ordered_json& status);
  nlohmann::ordered_json List();
  // How busy the server is: runs running, waiting, slots.
  nlohmann::ordered_json Load();
  // The call lines of a run, as its worker wrote them.
  bool Calls(int id, std::vector<std::string>& lines, nlohmann::ordered_json& status);

  // Kills every worker and waits for their readers; the board refuses
  // new runs from then on.
  void Shutdown();

  // A run's name as pages see it: this server's instance and the run's
  // number, so that no run of a restarted server takes the name of one
  // of an earlier server. Number reads it back: -1 for a name that is not
  // of this server.
  std::string Name(int id) const;
  int Number(const std::string& name) const;

 private:
  struct Run;
  void Supervise();
  void StartLocked(Run& run);
  void ReadWorker(int id, int fd, pid_t pid);
  void FinishLocked(Run& run, RunEnd end, const std::string& message);
  void StopLocked(Run& run, const std::string& why);
  nlohmann::ordered_json StatusLocked(const Run& run) const;
  // Every change of a run's status goes through here: its revision grows
  // and its page is told.
  void PublishLocked(Run& run);
  void PublishQueueLocked();
  void TrimLocked();
  int RunningLocked() const;

  const std::string instance_;  // new at every start
  const std::string executable_;
  const std::string library_;
  const BoardLimits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;     // the supervisor: a slot, a queued run, a deadline
  std::condition_variable readers_;  // shutdown: the last reader has gone
  std::map<int, std::unique_ptr<Run>> runs_;
  std::deque<int> queue_;
  std::map<std::string, std::shared_ptr<EventQueue>> sessions_;
  int nextId_ = 1;
  int activeReaders_ = 0;
  bool shuttingDown_ = false;
  std::thread supervisor_;
};

}  // namespace tarvesk::serve
