/*
 * Runs a program as a child, collects its standard output and error through two pipes, and returns
 * them with its exit status. One poll loop reads both pipes, so the child cannot stall on one
 * while the parent waits on the other. The loop ends when both are closed or the deadline passes;
 * then the child is killed if late, and reaped in either case.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "LineChannel.h"

namespace tarvesk::serve {

ToolOutput RunTool(const std::string& exe, const std::vector<std::string>& arguments, double timeoutSeconds,
                   std::size_t maxBytes) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Built before the fork because allocating memory is not allowed in the child. The pointers lead
  // into exe and arguments, which stay alive throughout.
  std::vector<const char*> argv{exe.c_str()};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    // The copies made by dup2 lose the close-on-exec flag, so 1 and 2 survive exec while
    // everything from 3 up is closed.
    dup2(out[1], 1);
    dup2(err[1], 2);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    // A failed exec therefore shows as exit status 127, not as an exception.
    _exit(127);
  }
  // Saved at once, as the close calls may overwrite errno.
  const int forkErrno = errno;
  // While the parent held a write end, read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("cannot start ") + exe + ": " + std::strerror(forkErrno));
  }
  ToolOutput result;
  const double deadline = host::MonotonicSeconds() + timeoutSeconds;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool late = false;
  while (open > 0) {
    const double left = deadline - host::MonotonicSeconds();
    if (left <= 0) {
      late = true;
      break;
    }
    // The cast rounds down, so 1 ms is added: with 0.4 ms left poll waits 1 ms instead of spinning
    // at 0.
    const int r = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Output beyond maxBytes is still read but dropped, so that the child does not block on a
        // full pipe.
        const std::size_t room = maxBytes - std::min(maxBytes, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (late) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.finished = !late;
  // A child ended by a signal, the kill above included, has no exit code and gives -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tarvesk::serve
