// Real X servers and command-line X tools for the X11 integration tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ra::test {

struct Child {
  pid_t pid = -1;
  int input = -1;   // write end of the child's stdin, when asked for
  int output = -1;  // read end of the child's stdout, when asked for
};

struct SpawnOptions {
  bool pipe_input = false;
  bool pipe_output = false;
  int extra_fd = -1;    // passed on as the child's fd 3
  std::string display;  // DISPLAY for the child; the test's own when empty
};

inline Child spawn(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (options.pipe_input && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.pipe_output && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipe_input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (options.pipe_output) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.extra_fd, 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!options.display.empty() && std::string_view(*e).starts_with("DISPLAY=")) continue;
    env_text.emplace_back(*e);
  }
  if (!options.display.empty()) env_text.push_back("DISPLAY=" + options.display);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  Child child;
  int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (options.pipe_input) close(in[0]), child.input = in[1];
  if (options.pipe_output) close(out[1]), child.output = out[0];
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return child;
}

inline std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fd);
  return out;
}

inline void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n <= 0) break;
    data.remove_prefix(n);
  }
  close(fd);
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Output {
  int code = -1;
  std::string text;
};

// Runs a command to its end and collects its standard output.
inline Output run(const std::vector<std::string>& args) {
  SpawnOptions options;
  options.pipe_output = true;
  Child child = spawn(args, options);
  std::string text = read_all(child.output);
  return {wait_exit(child.pid), text};
}

// Polls `done` until it holds or a generous limit passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An X server of the test's own on a free display number, stopped with the object.
class XServer {
 public:
  // `command` is the server and its options, e.g. {"Xvfb", "-screen", "0", "1280x800x24"}.
  explicit XServer(std::vector<std::string> command, std::string host_display = "") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // -noreset: a server resets when its last client leaves, and refuses the clients that
    // connect meanwhile, so a program starting while a short-lived client (xdotool) leaves would
    // fail to open the display now and then.
    command.insert(command.end(), {"-displayfd", "3", "-nolisten", "tcp", "-noreset"});
    SpawnOptions options;
    options.extra_fd = fds[1];
    options.display = host_display;
    child_ = spawn(command, options);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("X server did not start: " + command[0]);
    name_ = ":" + number;
  }
  ~XServer() {
    kill(child_.pid, SIGTERM);
    wait_exit(child_.pid);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  Child child_;
  std::string name_;
};

}  // namespace ra::test
