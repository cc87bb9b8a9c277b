/*
 * Runs whole agent sessions against a scripted relay in the same process, with a fake desk in
 * place of the real screen, windows and input. run_session puts the relay script and serve_session
 * on one io_context, so the two take turns on a single thread and meet only through the socket and
 * the desk. A script reads the hello first, usually answers with a welcome, and then plays the
 * viewer or the local person. Afterwards the tests check the returned status, the messages seen,
 * the close code and what the desk recorded. Short timings are passed where a timeout or the
 * statistics are under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "desk_fake.hpp"
#include "serve/serve_session.hpp"
#include "ws_server.hpp"

namespace ra {
namespace {

using namespace net::test;
using ra::test::Desk;
using namespace std::chrono_literals;
namespace asio = net::asio;

// Runs the session against a scripted relay and returns the session's outcome.
template <class Script>
Status run_session(Desk& desk, ServeArgs args, ServeTimings timings, Script script) {
  asio::io_context io;
  WsServer server(io);
  // Replaces whatever the caller put there, which is why the tests leave the url empty.
  args.url = server.url("/relay");
  std::optional<Status> outcome;
  // The script is a parameter of run_session and so outlives the run; its coroutine uses the
  // lambda's captures, which would dangle if the lambda died earlier.
  asio::co_spawn(io, script(server), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        outcome = co_await serve_session(args, desk.desktop(), timings);
        // Ends an accept that is still waiting when the session never connected, as after declined
        // consent. Otherwise io would have work left until the time limit.
        server.close();
      },
      asio::detached);
  // The limit turns a hanging session into a failed expectation and an error status instead of a
  // stuck test run.
  io.run_for(20s);
  EXPECT_TRUE(outcome.has_value());
  return outcome.value_or(fail("the session did not end"));
}

ServeArgs headless() { return ServeArgs{"", "g", std::nullopt, ConsentMode::None}; }

TEST(ServeSession, DeclinedConsentConnectsNowhere) {
  Desk desk;
  desk.consent = false;
  bool accepted = false;
  auto st = run_session(desk, {"", "g", std::nullopt, ConsentMode::Prompt}, {},
                        [&](WsServer& server) -> net::awaitable<void> {
                          // Accepts at TCP level, so even a connection without a WebSocket
                          // handshake would count as an attempt. Here it fails once run_session
                          // closes the server.
                          auto [ec, socket] = co_await server.accept_tcp();
                          accepted = !ec;
                        });
  // A refusal by the local person is an ordinary end, not an error.
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(desk.consent_asked, 1);
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(desk.prepared_monitors.empty());  // the screen was never read
}

TEST(ServeSession, NoWelcomeInTime) {
  Desk desk;
  // In order: the wait for the welcome, the silence allowed from the relay, and the interval of
  // the statistics. Only the first is short here, so it is the one that ends the session.
  ServeTimings quick{200ms, 30s, 5s};
  auto st = run_session(desk, headless(), quick, [](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.read_text();
    // A ping is traffic but no welcome, so the session must still give up.
    co_await ws.ping("still here");
    // Keeps the relay's side open, so that the session ends by its own timeout and not because the
    // relay hung up.
    co_await ws.read();
  });
  EXPECT_EQ(st.error(), "no welcome within 200 ms");
}

TEST(ServeSession, CtrlCWhileWaitingForTheWelcomeIsALocalStop) {
  Desk desk;
  std::vector<std::string> got;
  std::optional<WsSocket::Close> closed;
  testing::internal::CaptureStderr();
  auto st = run_session(desk, headless(), {}, [&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.read_text();  // the hello
    // Raised only once the hello has arrived. The session must have its handler in place by then,
    // because the default action of SIGINT would end the test process.
    std::raise(SIGINT);
    // The relay is told with a stop message first, and the normal close with code 1000 follows.
    got.push_back(co_await ws.read_text());
    co_await ws.read();
    closed = ws.reason();
  });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(got, std::vector<std::string>{R"({"type":"stop"})"});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 1000);
  EXPECT_THAT(log, testing::EndsWith("remote-agent: stop from the local person\n"));
}

TEST(ServeSession, SilentRelayStopsTheSession) {
  Desk desk;
  // Only the 300 ms of silence can run out here: the welcome arrives at once, and the statistics
  // are not what ends a session.
  ServeTimings quick{10s, 300ms, 5s};
  std::string target;
  std::optional<WsSocket::Close> closed;
  auto st = run_session(desk, headless(), quick, [&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept(&target);
    co_await ws.read_text();
    co_await ws.write_text(R"({"type":"welcome","version":1})");
    // Takes in geometry and pictures without answering until the connection closes. The close
    // reason is read after that.
    for (;;) {
      auto message = co_await ws.read();
      if (message.ec) break;
    }
    closed = ws.reason();
  });
  // Silence counts as a stop with a normal close, not as a failed session.
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(target, "/relay?grant=g");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 1000);
  EXPECT_EQ(closed->reason, "stop");
}

TEST(ServeSession, StatsThenLocalStopReleasesHeldKeys) {
  Desk desk;
  // Statistics every 50 ms, so the script soon sees one.
  ServeTimings quick{10s, 30s, 50ms};
  std::vector<std::string> got;
  std::optional<WsSocket::Close> closed;
  auto st = run_session(
      desk, {"", "g", std::nullopt, ConsentMode::Prompt}, quick,
      [&](WsServer& server) -> net::awaitable<void> {
        auto ws = co_await server.accept();
        co_await ws.read_text();
        co_await ws.write_text(R"({"type":"welcome","version":1,"fps":30})");
        bool binary = false;
        std::string message;
        while (!binary) message = co_await ws.read_text(&binary);  // geometry, then the picture
        // Presses a key and never releases it, so that the stop has something to release.
        co_await ws.write_text(R"({"type":"input","events":[{"t":"key","k":"a","d":1}]})");
        while (message.find("\"stats\"") == std::string::npos) message = co_await ws.read_text();
        got.push_back("stats");
        desk.windows.close_by_person(0);  // the indicator's close button is its Stop
        message = co_await ws.read_text();
        got.push_back(message);
        co_await ws.read();
        closed = ws.reason();
      });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(got, (std::vector<std::string>{"stats", R"({"type":"stop"})"}));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 1000);
  auto records = desk.sink.all();
  ASSERT_EQ(records.size(), 2u);  // "a" down, then its release at the stop
  EXPECT_EQ(records[0].vk, records[1].vk);
  // The same virtual key with different flags: one record is the press and the other the release.
  EXPECT_NE(records[0].flags, records[1].flags);
  EXPECT_TRUE(desk.windows.windows.at(0)->destroyed);
}

// Reads text messages until one contains `part`, skipping the rest and the pictures.
net::awaitable<std::string> text_with(WsSocket& ws, std::string_view part) {
  // Has no exit but a match, so a message that never comes is caught by the time limit in
  // run_session.
  for (;;) {
    // Declared inside the loop, so a picture's flag cannot carry over to the text message after
    // it.
    bool binary = false;
    std::string message = co_await ws.read_text(&binary);
    if (!binary && message.find(part) != std::string::npos) co_return message;
  }
}

TEST(ServeSession, AViewerThatSpeaksTheExtensionsChoosesAMonitorAndHearsOfPausedControl) {
  Desk desk;
  // Index 1, placed directly to the right of the 8 wide first monitor. Its values come back in the
  // monitors message as x 8, y 0, w 8 and h 4.
  desk.monitors.push_back(MonitorInfo{1, 8, 0, 8, 4, false, "right"});
  std::vector<std::string> got;
  auto st = run_session(
      desk, {"", "g", std::nullopt, ConsentMode::Prompt}, {},
      [&](WsServer& server) -> net::awaitable<void> {
        auto ws = co_await server.accept();
        co_await ws.read_text();
        co_await ws.write_text(
            R"({"type":"welcome","version":1,"fps":30,"extensions":["monitors","control"]})");
        // Read without skipping, which fixes the order: the monitor list first, the control state
        // second.
        got.push_back(co_await ws.read_text());  // monitors
        got.push_back(co_await ws.read_text());  // control
        got.push_back(co_await text_with(ws, "geometry"));
        // There is no monitor 5. The request is answered with a refusal carrying the same index,
        // and the capture list below shows that nothing was switched.
        co_await ws.write_text(R"({"type":"monitor","index":5})");
        got.push_back(co_await text_with(ws, "refused"));
        co_await ws.write_text(R"({"type":"monitor","index":1})");
        got.push_back(co_await text_with(ws, "geometry"));

        desk.windows.click(0, 2);  // the indicator's Pause control
        got.push_back(co_await text_with(ws, "control"));
        co_await ws.write_text(R"({"type":"input","events":[{"t":"key","k":"a","d":1}]})");
        // The relay's messages are handled in order, so the pong proves that the key above was
        // dealt with while control was paused. Without this wait, control could be allowed again
        // before the key is read, and "a" would get through.
        co_await ws.write_text(R"({"type":"ping","at":1})");
        co_await text_with(ws, "pong");
        desk.windows.click(0, 2);  // now Allow control
        got.push_back(co_await text_with(ws, "control"));
        // Left pressed on purpose; the stop that follows has to release it.
        co_await ws.write_text(R"({"type":"input","events":[{"t":"key","k":"b","d":1}]})");
        co_await ws.write_text(R"({"type":"stop"})");
        // The agent answers the viewer's stop with a stop of its own.
        co_await text_with(ws, "stop");
        co_await ws.read();
      });
  EXPECT_TRUE(st.ok()) << st.error();
  // The first monitor has no name, so its entry lacks that field. After the switch, geometry
  // reports monitor 1.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"current":0,"list":[{"h":4,"index":0,"primary":true,"w":8,"x":0,"y":0},)"
                     R"({"h":4,"index":1,"name":"right","primary":false,"w":8,"x":8,"y":0}],"type":"monitors"})",
                     R"({"allowed":true,"type":"control"})",
                     R"({"screen":{"dpi":96,"h":4,"monitor":0,"scale":1.0,"w":8},"type":"geometry"})",
                     R"({"index":5,"type":"monitor-refused"})",
                     R"({"screen":{"dpi":96,"h":4,"monitor":1,"scale":1.0,"w":8},"type":"geometry"})",
                     R"({"allowed":false,"type":"control"})",
                     R"({"allowed":true,"type":"control"})"}));
  // Switching to monitor 1 starts a new capture but does not prepare the desk again.
  EXPECT_EQ(desk.prepared_monitors, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(desk.captured_monitors, (std::vector<std::uint32_t>{0, 1}));
  auto records = desk.sink.all();
  ASSERT_EQ(records.size(), 2u);  // "b" down and its release at the stop; "a" never came through
  EXPECT_EQ(records[0].vk, records[1].vk);
}

TEST(ServeSession, EndedCaptureKeepsTheSessionGoing) {
  Desk desk;
  std::vector<std::string> replies;
  auto st = run_session(desk, headless(), {}, [&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.read_text();
    co_await ws.write_text(R"({"type":"welcome","version":1})");
    bool binary = false;
    while (!binary) co_await ws.read_text(&binary);
    // Ends capture only after a picture has arrived, so it is a running capture that stops.
    desk.screen->end();
    // The pong shows that the session still answers without a picture source, and the stop then
    // ends it normally.
    co_await ws.write_text(R"({"type":"ping","at":3})");
    replies.push_back(co_await ws.read_text());
    co_await ws.write_text(R"({"type":"stop"})");
    replies.push_back(co_await ws.read_text());
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"at":3,"type":"pong"})", R"({"type":"stop"})"}));
}

TEST(ServeSession, ViewerErrorAndRefusedRelayUrl) {
  Desk desk;
  auto st = run_session(desk, headless(), {}, [](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.read_text();
    co_await ws.write_text(R"({"type":"welcome","version":1})");
    co_await ws.write_text(R"({"type":"error","message":"gone"})");
    co_await ws.read();
  });
  // The viewer's text is passed on with a prefix and makes the session end as failed.
  EXPECT_EQ(st.error(), "viewer: gone");

  // Reset so that the check at the end counts the second session alone.
  desk.consent_asked = 0;
  asio::io_context io;
  std::optional<Status> refused;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        ServeArgs args{"ws://10.0.0.1/relay", "g", std::nullopt, ConsentMode::Prompt};
        refused = co_await serve_session(args, desk.desktop());
      },
      asio::detached);
  // Needs no time limit, since the refusal comes before any connection and leaves no work behind.
  // The outcome is set once this returns.
  io.run();
  EXPECT_EQ(refused->error(), "wss:// is required beyond loopback");
  EXPECT_EQ(desk.consent_asked, 0);
}

}  // namespace
}  // namespace ra
