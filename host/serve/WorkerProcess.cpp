/*
 * Starts, describes and reaps the worker processes. StartWorker makes two pipes, forks and runs
 * this same program in its worker mode, handing back the pid and the server's pipe ends, which the
 * caller then owns. ReapWorker collects the exit status, by force if need be, and DescribeExit
 * puts such a status into words.
 */
#include "WorkerProcess.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvesk::serve {

std::string OwnExecutable() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) throw std::runtime_error(std::string("cannot find this program's path: ") + std::strerror(errno));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

WorkerProcess StartWorker(const std::string& exe, const std::string& library) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; the dup2 copies made
  // in the child do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const char* argv[] = {exe.c_str(), "serve-worker", "--library", library.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    // Its own process group: a Ctrl-C meant for the server reaches the
    // server, which then ends its workers itself.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // The signal mask survives fork and exec, so without this reset the worker would start with
    // SIGINT and SIGTERM blocked, as ServeCommand left them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], const_cast<char* const*>(argv));
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the server.
    _exit(127);
  }
  // Saved at once, because the close calls may change errno.
  const int forkErrno = errno;
  close(in[0]);
  // If the server kept this write end, it would not see end of file when the worker ends.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(forkErrno));
  }
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  return WorkerProcess{pid, in[1], out[0]};
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return fmt::format("was killed by signal {} ({})", sig, name ? name : "unknown");
  }
  return "ended";
}

int ReapWorker(pid_t pid, int graceMs) {
  int status = 0;
  // Polls every 10 ms: a grace of 50 allows five tries, and 0 goes straight to the kill.
  for (int waited = 0; waited < graceMs; waited += 10) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace tarvesk::serve
