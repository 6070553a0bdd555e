#include "RunBoard.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

#include "CallReportJson.h"
#include "Inputs.h"
#include "ResultObject.h"
#include "LineChannel.h"
#include "WorkerProcess.h"
#include "JsonDepth.h"

namespace tarvesk::serve {

namespace {

using Json = nlohmann::ordered_json;

// A Paused run still has a live worker and so keeps its slot; Finished is final.
enum class RunState { Queued, Running, Paused, Finished };

const char* StateName(RunState s) {
  switch (s) {
    case RunState::Queued: return "queued";
    case RunState::Running: return "running";
    case RunState::Paused: return "paused";
    case RunState::Finished: return "finished";
  }
  return "finished";
}

// A worker asked to stop is killed if it has not ended after this long
// (a library call that hangs does not read its stdin).
constexpr double kStopGraceSeconds = 2;

// Signals a run's worker; never a pid that is no longer (or not yet) its.
void KillWorker(const WorkerProcess& worker) {
  // The test matters because kill() gives other meanings to such values: 0 signals the server's
  // own process group, and -1 every process it may signal. ReadWorker sets the pid to -1 before it
  // reaps.
  if (worker.pid > 0) kill(worker.pid, SIGKILL);
}

// Four 32-bit draws, each padded to eight digits, give 32 hex digits. OpenSession calls this under
// the board's mutex, so its calls do not use the shared device at the same time.
std::string NewSessionId() {
  static std::random_device device;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", device(), device(), device(), device());
}

}  // namespace

struct RunBoard::Run {
  int id = 0;
  RunRequest request;
  RunState state = RunState::Queued;
  RunEnd end = RunEnd::WorkerFailed;
  std::string endMessage;
  Json result;                     // as every host reports it, from the worker's end line
  std::vector<std::string> lines;  // one per call
  int calls = 0;
  // Grows with every change of what the run's status shows (its clock
  // aside): of two statuses of a run, the one with the larger revision is
  // the newer, whichever reached a page first (an event or the answer to
  // a command travel on different connections).
  long revision = 0;
  std::string lastMessage;  // message field of the last record
  double queuedAt = 0, startedAt = 0, finishedAt = 0;
  WorkerProcess worker;
  bool stopAsked = false;
  std::string stopReason;
  double stopDeadline = 0;
  bool killedForTime = false;
};

static std::string NewInstance() {
  static std::random_device device;
  return fmt::format("{:08x}", device());
}

RunBoard::RunBoard(std::string executable, std::string library, BoardLimits limits)
    : instance_(NewInstance()),
      executable_(std::move(executable)), library_(std::move(library)), limits_(limits) {
  supervisor_ = std::thread([this] { Supervise(); });
}

RunBoard::~RunBoard() { Shutdown(); }

void RunBoard::Shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The kills and closes happen once, though the destructor calls this again after an explicit
  // Shutdown. Killed workers close their pipes, which lets the readers come to their end.
  if (!shuttingDown_) {
    shuttingDown_ = true;
    for (auto& [id, run] : runs_) {
      KillWorker(run->worker);
    }
    for (auto& [id, queue] : sessions_) queue->Close();
  }
  wake_.notify_all();
  // The readers are detached and use this object, so it must outlive them; the count stands in for
  // a join.
  readers_.wait(lock, [&] { return activeReaders_ == 0; });
  // The supervisor needs the mutex to leave its wait and see the flag, so joining it with the lock
  // held would deadlock.
  lock.unlock();
  if (supervisor_.joinable()) supervisor_.join();
}

std::shared_ptr<EventQueue> RunBoard::OpenSession(std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shuttingDown_ || static_cast<int>(sessions_.size()) >= limits_.maxSessions) return nullptr;
  id = NewSessionId();
  auto queue = std::make_shared<EventQueue>(limits_.maxPendingBytes);
  sessions_[id] = queue;
  Json hello;
  hello["session"] = id;
  hello["server"] = instance_;
  hello["max_runs"] = limits_.maxRuns;
  hello["time_limit_seconds"] = limits_.timeLimitSeconds;
  queue->Push("hello", hello.dump());
  return queue;
}

void RunBoard::CloseSession(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second->Close();
  // Erased before the runs are stopped, so their last status changes are no longer pushed to the
  // closed queue. StopLocked removes nothing from runs_, which keeps the loop below valid.
  sessions_.erase(it);
  for (auto& [runId, run] : runs_) {
    if (run->request.session == id && run->state != RunState::Finished) {
      StopLocked(*run, "the page that started it was closed");
    }
  }
  wake_.notify_all();
}

int RunBoard::Submit(const RunRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shuttingDown_) throw std::length_error("the server is shutting down");
  if (!request.session.empty() && sessions_.count(request.session) == 0) {
    throw FieldError("session", "session: no open page has this session (reload the page)");
  }
  if (static_cast<int>(queue_.size()) >= limits_.maxQueued) {
    throw std::length_error(fmt::format("{} runs are already waiting; try again when some have finished",
                                        queue_.size()));
  }
  auto run = std::make_unique<Run>();
  run->id = nextId_++;
  run->request = request;
  run->queuedAt = host::MonotonicSeconds();
  const int id = run->id;
  runs_[id] = std::move(run);
  queue_.push_back(id);
  PublishLocked(*runs_[id]);
  TrimLocked();
  wake_.notify_all();
  return id;
}

CommandResult RunBoard::Command(int id, WorkerCommand command) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end()) return CommandResult::NoSuchRun;
  Run& run = *it->second;
  // A run that was asked to stop counts as ended although its worker may still live, so a late Run
  // or Pause cannot change its state.
  if (run.state == RunState::Finished || run.stopAsked) return CommandResult::Ended;
  if (command == WorkerCommand::Stop) {
    StopLocked(run, "");
    return CommandResult::Done;
  }
  if (run.state == RunState::Queued) {
    // A waiting run keeps the choice for its start; a single step needs a worker.
    if (command == WorkerCommand::Step) return CommandResult::Queued;
    run.request.job.paused = command == WorkerCommand::Pause;
    PublishLocked(run);
    return CommandResult::Done;
  }
  if (!host::WriteLine(run.worker.toWorker, CommandWord(command))) {
    // The worker does not take commands any more; its reader reports the end.
    KillWorker(run.worker);
    return CommandResult::Done;
  }
  // Stop has returned above, so Pause and Step are what leads to Paused: a single step leaves the
  // run paused after it.
  run.state = command == WorkerCommand::Run ? RunState::Running : RunState::Paused;
  PublishLocked(run);
  return CommandResult::Done;
}

std::vector<int> RunBoard::StopMany(const std::vector<int>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> known;
  for (int id : ids) {
    // Runs that have already finished are returned too, and an id given twice appears twice; the
    // second stop is skipped because stopAsked is set by then.
    if (runs_.count(id) != 0) known.push_back(id);
  }
  // The waiting ones first: stopping a running one frees a slot, which must
  // not go to a run that is about to be stopped too.
  for (bool queued : {true, false}) {
    for (int id : known) {
      Run& run = *runs_.at(id);
      if (run.state == RunState::Finished || run.stopAsked || (run.state == RunState::Queued) != queued) continue;
      StopLocked(run, "");
    }
  }
  return known;
}

void RunBoard::StopLocked(Run& run, const std::string& why) {
  run.stopAsked = true;
  run.stopReason = why;
  // A waiting run has no worker to end it, so it finishes here. It leaves the queue first, so its
  // final status has no position, and the runs behind it move up: with 4, 5, 6 waiting, stopping 5
  // takes 6 from position 3 to 2.
  if (run.state == RunState::Queued) {
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      if (*q == run.id) {
        queue_.erase(q);
        break;
      }
    }
    FinishLocked(run, RunEnd::UserStopped, why);
    PublishQueueLocked();
    return;
  }
  // Only the request is made here; ReadWorker finishes the run when the worker's output ends, and
  // Supervise kills the worker once the deadline has passed.
  run.stopDeadline = host::MonotonicSeconds() + kStopGraceSeconds;
  if (!host::WriteLine(run.worker.toWorker, CommandWord(WorkerCommand::Stop))) KillWorker(run.worker);
  wake_.notify_all();
}

void RunBoard::Supervise() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!shuttingDown_) {
    // A start that fails leaves its run Finished, so it takes no slot and the loop goes on to the
    // next one.
    while (!queue_.empty() && RunningLocked() < limits_.maxRuns) {
      Run& run = *runs_.at(queue_.front());
      queue_.pop_front();
      StartLocked(run);
      PublishQueueLocked();
    }
    const double now = host::MonotonicSeconds();
    for (auto& [id, run] : runs_) {
      if (run->worker.pid <= 0 || run->state == RunState::Finished) continue;
      // Time spent paused counts towards the limit. A run already asked to stop is left to its
      // shorter deadline, so it is not reported as out of time.
      if (!run->killedForTime && !run->stopAsked && now - run->startedAt > limits_.timeLimitSeconds) {
        run->killedForTime = true;
        KillWorker(run->worker);
      }
      if (run->stopAsked && now > run->stopDeadline) KillWorker(run->worker);
    }
    // The timeout makes the deadlines be looked at about ten times a second even when nobody
    // notifies; an early wake-up does no harm, as the loop checks everything afresh.
    wake_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

int RunBoard::RunningLocked() const {
  int n = 0;
  for (const auto& [id, run] : runs_) {
    if (run->state == RunState::Running || run->state == RunState::Paused) ++n;
  }
  return n;
}

void RunBoard::StartLocked(Run& run) {
  run.startedAt = host::MonotonicSeconds();
  try {
    run.worker = StartWorker(executable_, library_);
  } catch (const std::exception& e) {
    FinishLocked(run, RunEnd::WorkerFailed, e.what());
    return;
  }
  run.state = run.request.job.paused ? RunState::Paused : RunState::Running;
  if (!host::WriteLine(run.worker.toWorker, JobLine(run.request.job))) KillWorker(run.worker);
  // Counted under the lock before the thread exists, so Shutdown cannot see zero while a reader is
  // about to start. The thread gets its own copy of the pid, because the run's copy is cleared
  // before the reaping.
  ++activeReaders_;
  std::thread([this, id = run.id, fd = run.worker.fromWorker, pid = run.worker.pid] { ReadWorker(id, fd, pid); })
      .detach();
  PublishLocked(run);
}

void RunBoard::ReadWorker(int id, int fd, pid_t pid) {
  host::LineReader reader(fd);
  std::string line;
  bool ended = false;
  RunEnd end = RunEnd::WorkerFailed;
  std::string endMessage;
  Json result;
  std::string protocolError;
  while (!ended && protocolError.empty() && reader.Fill(-1)) {
    while (!ended && reader.Next(line)) {
      if (!host::JsonDepthWithin(line)) {
        protocolError = "the worker wrote a line that " + host::JsonTooDeepReason();
        break;
      }
      Json j;
      try {
        j = Json::parse(line);
      } catch (const Json::parse_error&) {
        protocolError = "the worker wrote a line that is not JSON";
        break;
      }
      const std::string event = j.value("event", "");
      if (event == "end") {
        ended = true;
        const std::string outcome = j.value("outcome", "");
        if (const auto read = host::ReadOutcome(outcome)) end = *read;
        if (j.contains("message") && j["message"].is_string()) endMessage = j["message"].get<std::string>();
        if (j.contains("result") && j["result"].is_object()) result = std::move(j["result"]);
        continue;
      }
      if (event != "call") continue;
      std::lock_guard<std::mutex> lock(mutex_);
      Run& run = *runs_.at(id);
      run.calls = j.value("call", run.calls);
      ++run.revision;
      run.lastMessage = j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>() : "";
      const std::string data = fmt::format("{{\"run\":\"{}\",{}", Name(id), line.substr(1));
      if (const auto s = sessions_.find(run.request.session); s != sessions_.end()) s->second->Push("call", data);
      run.lines.push_back(std::move(line));
    }
  }
  close(fd);
  {
    // From here on only this thread signals the worker: it reaps it, and the
    // pid must not be used once reaped.
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.at(id)->worker.pid = -1;
  }
  const int status = ReapWorker(pid, 2000);

  std::lock_guard<std::mutex> lock(mutex_);
  Run& run = *runs_.at(id);
  close(run.worker.toWorker);
  run.worker.toWorker = -1;
  run.result = std::move(result);
  if (ended && end != RunEnd::UserStopped) {
    FinishLocked(run, end, endMessage);
  } else if (run.stopAsked) {
    FinishLocked(run, RunEnd::UserStopped, run.stopReason);
  } else if (run.killedForTime) {
    FinishLocked(run, RunEnd::TimeLimit,
                 fmt::format("killed: the wall-time limit of {:g} s was reached", limits_.timeLimitSeconds));
  } else {
    FinishLocked(run, RunEnd::WorkerFailed,
                 protocolError.empty() ? fmt::format("the worker process {} {}", pid, DescribeExit(status))
                                       : protocolError);
  }
  TrimLocked();
  --activeReaders_;
  readers_.notify_all();
  wake_.notify_all();
}

void RunBoard::FinishLocked(Run& run, RunEnd end, const std::string& message) {
  run.state = RunState::Finished;
  run.end = end;
  run.endMessage = message;
  run.finishedAt = host::MonotonicSeconds();
  // A run stopped while it waited never started; equal times give it a wall time of 0.
  if (run.startedAt == 0) run.startedAt = run.finishedAt;
  PublishLocked(run);
}

std::string RunBoard::Name(int id) const { return fmt::format("{}-{}", instance_, id); }

int RunBoard::Number(const std::string& name) const {
  if (name.size() <= instance_.size() + 1 || name.compare(0, instance_.size(), instance_) != 0 ||
      name[instance_.size()] != '-') {
    return -1;
  }
  const std::string digits = name.substr(instance_.size() + 1);
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return -1;
  }
  return std::stoi(digits);
}

Json RunBoard::StatusLocked(const Run& run) const {
  const WorkerJob& job = run.request.job;
  Json s;
  s["id"] = Name(run.id);
  s["method"] = job.inputs.method;
  s["method_name"] = host::MethodName(job.inputs.method);
  s["state"] = StateName(run.state);
  s["revision"] = run.revision;
  s["paused"] = run.state == RunState::Paused || (run.state == RunState::Queued && job.paused);
  Json position = nullptr;
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    if (queue_[i] == run.id) position = i + 1;
  }
  s["queue_position"] = position;
  const bool finished = run.state == RunState::Finished;
  namespace key = host::result_key;
  // The end as the result object gives it; status and success null until
  // the run has ended, and the message "" (a message is never null).
  if (finished) {
    host::SetResultEnd(s, run.end, run.endMessage);
  } else {
    s[key::kStatus] = s[key::kSuccess] = nullptr;
    s[key::kMessage] = "";
  }
  s[key::kCalls] = run.calls;
  // The run's own durations; its result's wall_time is the time inside the
  // library's calls alone (ResultObject.h).
  const double now = host::MonotonicSeconds();
  const double until = finished ? run.finishedAt : now;
  s[key::kElapsedTime] = run.startedAt > 0 ? until - run.startedAt : 0.0;
  s[key::kQueueTime] = (run.startedAt > 0 ? run.startedAt : now) - run.queuedAt;
  s["max_calls"] = job.maxCalls;
  s["delay_ms"] = job.delayMs;
  Json curve = Json::array();
  for (double y : job.inputs.curve) curve.push_back(y);
  s["curve"] = curve;
  // The other inputs of the record by their names. Reals also as the unit
  // reads them: an extended value below the doubles' range (1e-400) is no 0
  // to the unit.
  for (const host::TaskInput& input : host::TaskInputTable()) {
    const auto value = host::InputValue(job.inputs, input.id);
    if (!value || input.id == host::Input::Method) continue;
    if (input.kind == host::InputKind::OpenUnit) {
      s[input.key] = static_cast<double>(*value);
      s[std::string(input.key) + "_extended"] = host::ExactText(*value);
    } else {
      s[input.key] = static_cast<long long>(*value);
    }
  }
  // The worker's result, with the end as the server saw it: a run the user
  // stopped or the server killed did not end by the library's word. A run
  // that ended before the library gave a result has one without it.
  Json result = nullptr;
  if (finished && run.result.is_object()) {
    result = run.result;
    host::SetResultEnd(result, run.end, run.endMessage);
  } else if (finished) {
    result = host::ResultWithoutLibrary(run.end, run.endMessage);
  }
  s["result"] = result;
  return s;
}

void RunBoard::PublishLocked(Run& run) {
  // Raised before the status is built, so that the event carries the new number. This happens for
  // a run without an open page too, since its status can still be asked for.
  ++run.revision;
  const auto s = sessions_.find(run.request.session);
  if (s != sessions_.end()) s->second->Push("run", StatusLocked(run).dump());
}

void RunBoard::PublishQueueLocked() {
  for (int id : queue_) PublishLocked(*runs_.at(id));
}

void RunBoard::TrimLocked() {
  // Oldest finished runs go first, when there are more than kept; a run
  // whose reader is still on its way out stays until that reader is done.
  int finished = 0;
  for (const auto& [id, run] : runs_) finished += run->state == RunState::Finished && run->worker.pid < 0;
  // The map is ordered by id and ids only grow, so the walk meets the oldest first: with 203 such
  // runs and 200 to keep, the first three go.
  for (auto it = runs_.begin(); it != runs_.end() && finished > limits_.keepRuns;) {
    if (it->second->state == RunState::Finished && it->second->worker.pid < 0) {
      it = runs_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

bool RunBoard::Status(int id, Json& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end()) return false;
  status = StatusLocked(*it->second);
  return true;
}

Json RunBoard::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json list = Json::array();
  for (const auto& [id, run] : runs_) list.push_back(StatusLocked(*run));
  Json out;
  out["runs"] = list;
  out["running"] = RunningLocked();
  out["queued"] = queue_.size();
  out["max_runs"] = limits_.maxRuns;
  return out;
}

Json RunBoard::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json out;
  out["running"] = RunningLocked();
  out["queued"] = queue_.size();
  out["max_runs"] = limits_.maxRuns;
  // A count here, where List gives the statuses themselves under the same name.
  out["runs"] = runs_.size();
  return out;
}

bool RunBoard::Calls(int id, std::vector<std::string>& lines, Json& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end()) return false;
  // Copied under the same lock as the status, so the lines and the call count belong to the same
  // moment.
  lines = it->second->lines;
  status = StatusLocked(*it->second);
  return true;
}

}  // namespace tarvesk::serve
