// An Xvfb of the test's own and the xdotool calls the window tests drive it with.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ra::test {

// Starts a program with its standard input on `in`, output on `out` and fd 3 on `fd3`
// (each when given).
inline pid_t start_program(const std::vector<std::string>& args, int out = -1, int fd3 = -1,
                           int in = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

inline int wait_program(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Ran {
  int code = -1;
  std::string out;
};

inline Ran run_program(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = start_program(args, fds[1]);
  close(fds[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, n);
  close(fds[0]);
  ran.code = wait_program(pid);
  return ran;
}

// Polls until done() holds or a generous limit passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Xvfb on a display number it picks itself. It stops when the test process ends, however it
// ends, and not before: GTK ends the whole process when its display goes away, so the server
// must outlive everything the tests started. -noreset: a server resets when its last client
// leaves and refuses the clients that connect meanwhile, and the window searches (xdotool) come
// and go while the windows open.
class Xvfb {
 public:
  Xvfb(int width, int height) {
    int fds[2];
    int keep[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(keep, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    // The shell stops the server once the last write end of `keep`, ours, is closed.
    start_program({"sh", "-c", "Xvfb \"$@\" & x=$!; read -r _; kill $x; wait $x", "sh", "-screen",
                   "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-displayfd",
                   "3", "-nolisten", "tcp", "-noreset"},
                  -1, fds[1], keep[0]);
    close(fds[1]);
    close(keep[0]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }

  const std::string& display() const { return display_; }

 private:
  std::string display_;
};

// The visible windows whose title matches the pattern (xdotool's regular expression).
inline std::vector<std::string> windows_named(const std::string& pattern) {
  auto ran = run_program({"xdotool", "search", "--onlyvisible", "--name", pattern});
  std::vector<std::string> ids;
  std::istringstream lines(ran.out);
  for (std::string id; lines >> id;) ids.push_back(id);
  return ids;
}

// Waits for exactly one visible window with this title and gives its id.
inline std::optional<std::string> await_window(const std::string& pattern) {
  std::vector<std::string> ids;
  if (!eventually([&] { return (ids = windows_named(pattern)).size() == 1; })) return std::nullopt;
  return ids[0];
}

inline bool await_no_window(const std::string& pattern) {
  return eventually([&] { return windows_named(pattern).empty(); });
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry window_geometry(const std::string& id) {
  auto ran = run_program({"xdotool", "getwindowgeometry", "--shell", id});
  std::map<std::string, int> values;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

void init_x_threads();

// What a window manager does for the caption's close button: asks the window to close.
bool request_close(const std::string& id);

// Clicks the first button at a point given relative to the window.
inline void click_at(const std::string& id, int x, int y) {
  run_program(
      {"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
}

// Gives the window the keyboard focus and types the keys into it.
inline void press_keys(const std::string& id, const std::string& keys) {
  run_program({"xdotool", "windowfocus", "--sync", id});
  run_program({"xdotool", "key", "--clearmodifiers", keys});
}

}  // namespace ra::test
