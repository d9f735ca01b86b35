/*
 * Runs a command as a child process and collects what it writes to stdout and stderr within a time
 * limit, plus helpers that make a temporary directory and write files into it. run_process forks,
 * points the child's output at two pipes and applies the environment changes before exec; the
 * parent drains both pipes with poll until each reaches end of file or the deadline passes, then
 * reaps the child for its exit status.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ksv::test {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env, int timeout_seconds) {
  int out_pipe[2], err_pipe[2];
  // If a pipe can't be made, a default ProcessResult comes back: exit_code -1 and no output.
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    for (const auto& [k, v] : env) {
      // An empty value removes the variable rather than setting it empty; run_scripts uses this to
      // leave KSV_TEST_MARKET_BASE unset when no base is given.
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the atexit handlers and stream buffers copied
    // from the parent.
    _exit(127);
  }
  // The parent drops its write ends so read returns end of file once the child side closes;
  // otherwise the loop could only end at the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // On time-out the child is killed and the loop left; WIFEXITED is then false, so exit_code
      // becomes -1.
      kill(pid, SIGKILL);
      break;
    }
    // A time-out or interrupted poll loops back to recompute the time left.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // Zero or an error marks that pipe finished; fd -1 makes poll ignore the entry from then on.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child calling exit(3) gives 3; one killed by SIGKILL gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the six X's in place; on failure an empty string is returned.
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

std::string write_temp_file(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path) << text;
  return path;
}

}  // namespace ksv::test
