// The real binary's --selftest on an Xvfb of the test's own, and without any display.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x_server.hpp"

namespace ra {
namespace {

// The code stays -1 when the agent could not be started.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the agent with DISPLAY set to `display` (unset when absent) and collects both streams.
Outcome run_agent(const std::vector<std::string>& args, std::optional<std::string> display) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they were added: the write ends become its
  // stdout and stderr, then it closes the read ends, which only the parent uses.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    // An inherited DISPLAY is dropped even when a new one follows, so the child sees either the
    // given display or none.
    if (!std::string_view(*e).starts_with("DISPLAY=")) env_text.emplace_back(*e);
  }
  if (display) env_text.push_back("DISPLAY=" + *display);
  // The pointers refer to the strings' own buffers, so they are taken only once env_text is
  // complete; a later push_back could move the strings. The same holds for argv below, and both
  // lists must end in a null pointer.
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {AGENT_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, AGENT_BIN, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its write ends, or the reads below would never see the end of the
  // streams after the agent exits.
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  // posix_spawn returns its error code directly. No child exists in this case, so there is nothing
  // to wait for.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << AGENT_BIN;
    close(out[0]);
    close(err[0]);
    return outcome;
  }
  // Both streams are read as they come, so that neither pipe can fill up and stall the agent.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Entry i receives what is read from fds[i].
  std::string* texts[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  while (open_streams > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A stream whose writer is gone may report POLLHUP without POLLIN; it still has to be read
      // to get the 0 that ends it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, n);
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  outcome.code = test::wait_exit(pid);
  return outcome;
}

// Only text closed by a newline counts as a line, and empty lines are kept: "a\n\nb" gives "a" and
// "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// One server serves the whole suite, since the tests only capture its screen and do not change it.
class SelftestCli : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::XServer>(
        std::vector<std::string>{"Xvfb", "-screen", "0", "1920x1080x24"});
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<test::XServer> server_;
};

std::unique_ptr<test::XServer> SelftestCli::server_;

TEST_F(SelftestCli, PassesOnAStaticScreen) {
  const Outcome o = run_agent({"--selftest", "--frames", "30"}, server_->name());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> lines = lines_of(o.out);
  // Guards the iterator range below, which needs the nine head lines to exist.
  ASSERT_GE(lines.size(), 10u) << o.out;
  const std::vector<std::string> head = {
      "ok frame-header",  "frame-header 44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00",
      "ok input-batch",   "input-batch 5 events",
      "ok chunk-json",    "chunk-json 56 52 43 31 00 07 00 00 00 00 00 01 00",
      "ok chunk-picture", "chunk-picture 56 52 43 31 01 08 00 00 00 00 00 02 00",
      "ok capture",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  for (int i = 0; i < 30; ++i) {
    const std::string& line = lines.at(head.size() + i);
    EXPECT_TRUE(line.starts_with("capture frame " + std::to_string(i) + " capture_ms=")) << line;
  }
  EXPECT_TRUE(lines.at(head.size() + 30).starts_with("capture frames=30 capture_ms=")) << o.out;
  EXPECT_TRUE(o.out.ends_with("\n\nselftest: 5 checks ok\n")) << o.out;
}

TEST_F(SelftestCli, JsonIsOneLineWithFiveChecks) {
  const Outcome o = run_agent({"--selftest", "--frames", "15", "--json"}, server_->name());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // This also requires the closing newline, without which lines_of would find no line.
  ASSERT_EQ(lines_of(o.out).size(), 1u) << o.out;
  EXPECT_TRUE(o.out.starts_with("{\"capture\":{\"capture_ms\":")) << o.out;
  // The fragments span neighbouring keys, so they pin the order of the keys as well as their
  // values.
  EXPECT_NE(o.out.find("\"frames\":15,\"ok\":true,\"per_frame\":[{"), std::string::npos);
  EXPECT_NE(o.out.find(",\"ran\":true,\"requested\":15},\"checks\":["), std::string::npos);
  EXPECT_NE(o.out.find("{\"detail\":null,\"name\":\"capture\",\"ok\":true,\"vector\":null}]"),
            std::string::npos);
  EXPECT_NE(o.out.find("\"frames\":15,\"ok\":true,\"passed\":5,\"total\":5,\"vectors\":{"),
            std::string::npos)
      << o.out;
}

// Only the capture needs a display. The four other checks still pass, results go to stdout and the
// reason for the failure goes to stderr, with exit code 1.
TEST(SelftestCliWithoutDisplay, FailsTheCaptureCheckClearly) {
  const Outcome o = run_agent({"--selftest", "--frames", "3"}, std::nullopt);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("ok chunk-picture\n"), std::string::npos);
  EXPECT_NE(o.out.find("capture frames=0 capture_ms=0.000 encode_ms=0.000\n"), std::string::npos);
  EXPECT_NE(o.err.find("remote-agent: selftest capture failed: no X display: DISPLAY is not set\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(o.err.ends_with("\nselftest: 4 of 5 checks ok\n")) << o.err;

  const Outcome json = run_agent({"--selftest", "--frames", "3", "--json"}, std::nullopt);
  EXPECT_EQ(json.code, 1);
  EXPECT_NE(json.out.find("\"ok\":false,\"passed\":4,\"total\":5"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace ra
