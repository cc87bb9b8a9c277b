/*
 * Runs room_session in help mode against an in-process WebSocket server, a fake desktop and a fake
 * peer, and checks what the customer, the switch and the viewer each get to see. Help::run puts
 * the test's script and the session on one io_context, so the two interleave on one thread and a
 * script waits by polling shared state such as the window list or the peer's link. The script
 * plays the switch and also the customer, by clicking the fake windows. Once the session ends, the
 * assertions read the returned status, the captured stderr, the windows and the recorded messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "desk_fake.hpp"
#include "room/room_session.hpp"
#include "ws_server.hpp"

namespace ra {
namespace {

using namespace net::test;
using ra::test::Desk;
using namespace std::chrono_literals;
using testing::HasSubstr;
namespace asio = net::asio;

constexpr const char* one_use =
    "This code can only be used once. Open the app again for a new code.";
constexpr const char* cancelled = "remote-agent: the customer cancelled; nothing was shared\n";

// The fake windows in the order a help session opens them.
constexpr std::size_t code_window = 0;
// Windows stay in the fake's list after they are destroyed, so these positions hold for the whole
// run: code at 0, allow at 1 and, after Allow, the indicator at 2.
constexpr std::size_t allow_window = 1;
constexpr int cancel_button = 1;
constexpr int allow_button = 1;
constexpr int deny_button = 2;

// A peer that only records what the session hands it.
struct QuietPeer {
  std::vector<std::string> sent;
  // Empty until the session starts the peer task. say() dereferences it unchecked, so a script
  // must first wait until it has a value.
  std::optional<PeerLink> link;

  SetupPeer setup() {
    // Accepts any offer and ignores the SDP, the ICE servers and the TLS settings. Both lambdas
    // capture this, so the peer must outlive the session; Help owns it and run() does not return
    // before the io_context has stopped.
    return [this](std::string, std::vector<IceServer>,
                  TlsSettings) -> net::awaitable<Result<AnsweredOffer>> {
      co_return AnsweredOffer{"answer", [this](PeerLink l) { return run(l); }};
    };
  }
  net::awaitable<Status> run(PeerLink l) {
    link = l;
    for (;;) {
      auto [ec, command] = co_await l.commands->async_receive(net::use_tuple);
      if (ec || std::holds_alternative<PeerCommand::Close>(command.value)) co_return Status{};
      if (auto* json = std::get_if<PeerCommand::SendJson>(&command.value))
        sent.push_back(json->text);
    }
  }
  net::awaitable<void> say(PeerEvent event) {
    co_await link->events->async_send(net::error_code{}, std::move(event), net::use_tuple);
  }
};

// The members are built in order, and server needs io, so io has to stay above it. One Help serves
// one run: windows and sent messages pile up in it, which is why the loops below build a new one
// per case.
struct Help {
  Desk desk;
  asio::io_context io;
  WsServer server{io};
  QuietPeer peer;
  RoomSessionConfig config{"", "help-pass", std::nullopt, {}, {}, ConsentMode::None, std::nullopt};
  RoomTimings timings;
  std::string log;

  Help() {
    timings.connect = 2s;
    timings.help_retry = 50ms;
    // The fifth value is the expiry, in seconds since the epoch. Five minutes is well past the 20
    // s run limit, so the ticket does not cut retries short unless a test moves the expiry closer.
    config.help =
        HelpTicket{"K7Q2M9XA", "help/r1", "", "help-pass", std::time(nullptr) + 300, "help"};
  }

  // The script is taken by value so that the lambda object lives on this frame until the
  // io_context has stopped. Its coroutine reads the captures through that object and would be left
  // dangling by a temporary.
  template <class Script>
  Status run(Script script) {
    config.url = server.url("/v1/rooms/help/r1/ws");
    std::optional<Status> outcome;
    asio::co_spawn(io, script(server), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          outcome = co_await room_session(config, desk.desktop(), peer.setup(), timings);
          // Lets a script that is still waiting on the server finish, so that run_for runs out of
          // work and returns early rather than sitting out its 20 s.
          server.close();
        },
        asio::detached);
    testing::internal::CaptureStderr();
    io.run_for(20s);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.has_value()) << log;
    // Checked on every run, whatever the test is about: the pass may travel in the request target
    // but must not turn up in the log.
    EXPECT_THAT(log, testing::Not(HasSubstr("help-pass")));
    return outcome.value_or(fail("the session did not end"));
  }

  // Lets the session's side run until the condition holds.
  net::awaitable<void> until(std::function<bool()> condition) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // Awaiting the timer hands the thread back to the io_context so the session can make progress;
    // a plain loop would block it for good. There is no deadline here, only the 20 s in run().
    while (!condition()) {
      tick.expires_after(2ms);
      co_await tick.async_wait(net::use_tuple);
    }
  }
  bool window_up(std::size_t index) const { return desk.windows.windows.size() > index; }
};

// Takes the socket by reference, so the caller must keep it alive until a read fails, which is how
// the loop ends. The result is everything the session sent from this point to the end of the
// connection.
net::awaitable<std::vector<std::string>> read_messages(WsSocket& ws) {
  std::vector<std::string> texts;
  for (;;) {
    auto message = co_await ws.read();
    if (message.ec) break;
    texts.push_back(std::move(message.data));
  }
  co_return texts;
}

constexpr const char* help_signal_hello = R"({"type":"hello","jti":"agent","room":"help/r1"})";
// With "data":true the room itself carries the contract, so messages come back wrapped as `data`
// texts on the socket; with the plain hello above they go through the peer's data channel.
constexpr const char* help_relay_hello =
    R"({"type":"hello","jti":"agent","room":"help/r1","data":true})";
constexpr const char* house_joins =
    R"({"type":"join","from_jti":"h1","subject":"house:help","name":"Desk 4"})";

TEST(HelpRoom, RetriesUntilTheRoomIsReadyThenSharesAfterAllow) {
  Help help;
  std::string target;
  auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
    // 425 and 503 both count as "not ready yet", and each logs one retrying line, which is why the
    // log check below looks for two in a row.
    co_await server.refuse(425);
    co_await server.refuse(503);
    auto ws = co_await server.accept(&target);
    co_await ws.write_text(help_signal_hello);
    co_await ws.write_text(R"({"type":"offer","from_jti":"h1","sdp":"offer"})");
    co_await ws.read_text();  // the answer
    co_await help.until([&] { return help.peer.link.has_value(); });
    PeerEvent open{PeerEvent::ChannelOpen{}};
    co_await help.peer.say(std::move(open));
    // This welcome arrives before Allow. It must not start the capture, yet its values are kept:
    // after Allow the log reports 20 fps and quality 50 without a second welcome.
    PeerEvent early{
        PeerEvent::Message{R"({"type":"welcome","session":"h","fps":20,"quality":50})"}};
    co_await help.peer.say(std::move(early));
    co_await ws.write_text(house_joins);
    co_await help.until([&] { return help.window_up(allow_window); });
    co_await ws.write_text(R"({"type":"join","from_jti":"h1","name":"Desk 5"})");  // only renames
    // Gives the session 50 ms to do the wrong thing; without the pause the check for no prepared
    // monitors could pass just because nothing had run yet.
    asio::steady_timer settle(co_await asio::this_coro::executor, 50ms);
    co_await settle.async_wait(net::use_tuple);
    // Until the customer allows, the screen is not read, not even to get capture ready.
    EXPECT_TRUE(help.desk.prepared_monitors.empty());
    help.desk.windows.click(allow_window, allow_button);
    co_await help.until([&] { return help.desk.captures_started == 1; });
    EXPECT_EQ(help.desk.prepared_monitors, (std::vector<std::uint32_t>{0}));
    PeerEvent stop{PeerEvent::Message{R"({"type":"stop"})"}};
    co_await help.peer.say(std::move(stop));
    co_await read_messages(ws);
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(target, "/v1/rooms/help/r1/ws?grant=help-pass");
  ASSERT_EQ(help.desk.windows.windows.size(), 3u);  // code, allow, indicator
  EXPECT_TRUE(help.desk.windows.windows[code_window]->destroyed);
  EXPECT_TRUE(help.desk.windows.windows[allow_window]->destroyed);
  EXPECT_THAT(help.desk.windows.windows[allow_window]->texts,
              testing::Contains(HasSubstr("Desk 4")));
  EXPECT_TRUE(help.desk.windows.windows[2]->destroyed);
  ASSERT_GE(help.peer.sent.size(), 3u);
  EXPECT_EQ(help.peer.sent[0], R"({"type":"consent","state":"pending"})");
  EXPECT_THAT(help.peer.sent[1], HasSubstr(R"("type":"hello")"));
  EXPECT_EQ(help.peer.sent.back(), R"({"type":"stop"})");
  for (const char* line :
       {"the help room is not ready yet; retrying\nremote-agent: the help room is not ready yet; "
        "retrying\n",
        "told the viewer the help session is waiting for the customer to allow\n",
        "`veskos-remote` open; holding the contract hello until the customer allows\n",
        "contract hello sent over the data channel after Allow\n",
        "live capture on the primary monitor at up to 20 fps, JPEG quality 50\n",
        "the customer allowed remote control from Desk 5\n", "stop from viewer\n"}) {
    EXPECT_THAT(help.log, HasSubstr(std::string("remote-agent: ") + line)) << line;
  }
  EXPECT_THAT(help.log,
              testing::Not(HasSubstr("waiting up to 60 s for a WebRTC offer on `veskos-remote` "
                                     "(see TRANSPORT.md)\nremote-agent: no WebRTC")));
  EXPECT_TRUE(help.desk.errors.empty());
}

TEST(HelpRoom, JoinFailuresTheCustomerIsToldAbout) {
  struct Case {
    unsigned status;
    std::int64_t expires_in;
    std::string box;
  };
  // The 425 case uses a status that is retried when 300 s remain. With 1 s left on the ticket it
  // ends the session, with no retrying line and the same box as the 403. Of these three, only 410
  // yields the one-use text.
  for (const Case& c : std::vector<Case>{
           {410, 300, one_use},
           {403, 300,
            "VeskOS Remote Help could not reach the switch: The WebSocket handshake was declined "
            "by the remote peer"},
           {425, 1,
            "VeskOS Remote Help could not reach the switch: The WebSocket handshake was declined "
            "by the remote peer"},
       }) {
    Help help;
    help.config.help->expires = std::time(nullptr) + c.expires_in;
    auto st = help.run(
        [&](WsServer& server) -> net::awaitable<void> { co_await server.refuse(c.status); });
    ASSERT_FALSE(st.ok()) << c.status;
    EXPECT_EQ(st.error(), "connect " + help.config.url +
                              ": The WebSocket handshake was declined by the remote peer");
    EXPECT_EQ(help.desk.errors, std::vector<std::string>{c.box}) << c.status;
    EXPECT_TRUE(help.desk.windows.windows[code_window]->destroyed);
    EXPECT_THAT(help.log, testing::Not(HasSubstr("retrying")));
  }
}

// The customer's ways out while the code window shows: its Cancel, and Ctrl+C.
struct CancelCase {
  const char* name;
  std::function<void(Desk&)> cancel;
};
// std::raise sends a real signal to the test process. It must come only while the session is
// handling SIGINT, because the default action would end the whole test program. Hence the scripts
// wait for a window or a connection first.
const CancelCase cancels[] = {
    {"Cancel", [](Desk& desk) { desk.windows.click(code_window, cancel_button); }},
    {"Ctrl+C", [](Desk&) { std::raise(SIGINT); }},
};

TEST(HelpRoom, CancelWhileWaitingToRetryEndsAtOnce) {
  for (const CancelCase& c : cancels) {
    Help help;
    // Far longer than the script needs, so the cancel lands inside the retry wait. With one
    // refusal scripted, the session has to leave that wait rather than try again.
    help.timings.help_retry = 10s;
    auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
      co_await server.refuse(404);
      co_await help.until([&] { return help.desk.windows.windows.size() == 1; });
      asio::steady_timer settle(co_await asio::this_coro::executor, 20ms);
      co_await settle.async_wait(net::use_tuple);
      c.cancel(help.desk);
    });
    EXPECT_TRUE(st.ok()) << c.name;
    EXPECT_THAT(help.log, testing::EndsWith("remote-agent: the help room is not ready yet; "
                                            "retrying\n" +
                                            std::string(cancelled)))
        << c.name;
    EXPECT_TRUE(help.desk.windows.windows[code_window]->destroyed) << c.name;
    EXPECT_TRUE(help.desk.errors.empty()) << c.name;
  }
}

TEST(HelpRoom, CancelBeforeTheHouseSaysByeToTheRoom) {
  for (const CancelCase& c : cancels) {
    Help help;
    std::vector<std::string> to_room;
    auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(help_signal_hello);
      co_await help.until([&] { return help.desk.windows.windows.size() == 1; });
      asio::steady_timer settle(co_await asio::this_coro::executor, 20ms);
      co_await settle.async_wait(net::use_tuple);
      c.cancel(help.desk);
      to_room = co_await read_messages(ws);
    });
    EXPECT_TRUE(st.ok()) << c.name;
    // Exactly one message. This room has no data relay and no peer was set up, so a consent
    // message has no way out and the bye is all it gets.
    EXPECT_EQ(to_room, std::vector<std::string>{R"({"type":"bye"})"}) << c.name;
    EXPECT_THAT(help.log, testing::EndsWith("remote-agent: cancelled by the customer\n" +
                                            std::string(cancelled)))
        << c.name;
    EXPECT_TRUE(help.desk.windows.windows[code_window]->destroyed) << c.name;
    EXPECT_TRUE(help.desk.errors.empty()) << c.name;
  }
}

TEST(HelpRoom, DenyAndTheHouseLeavingShareNothing) {
  // Ctrl+C over the allow window means what closing it means: Deny.
  enum class Refusal { Deny, CtrlC, HouseLeaves };
  for (Refusal refusal : {Refusal::Deny, Refusal::CtrlC, Refusal::HouseLeaves}) {
    bool deny = refusal != Refusal::HouseLeaves;
    Help help;
    std::vector<std::string> to_room;
    auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(help_relay_hello);
      to_room.push_back(co_await ws.read_text());  // consent pending
      co_await ws.write_text(house_joins);
      co_await help.until([&] { return help.window_up(allow_window); });
      if (refusal == Refusal::Deny) {
        help.desk.windows.click(allow_window, deny_button);
      } else if (refusal == Refusal::CtrlC) {
        std::raise(SIGINT);
      } else {
        co_await ws.write_text(R"({"type":"leave","from_jti":"h1"})");
      }
      auto rest = co_await read_messages(ws);
      to_room.insert(to_room.end(), rest.begin(), rest.end());
    });
    EXPECT_TRUE(st.ok()) << static_cast<int>(refusal);
    ASSERT_GE(to_room.size(), 2u);
    EXPECT_EQ(
        to_room[0],
        R"({"encoding":"text","payload":"{\"type\":\"consent\",\"state\":\"pending\"}","type":"data"})");
    if (deny) {
      EXPECT_EQ(to_room[1], R"({"encoding":"text","payload":"{\"type\":\"stop\"}","type":"data"})");
    }
    EXPECT_EQ(to_room.back(), R"({"type":"bye"})");
    EXPECT_THAT(help.log,
                HasSubstr(std::string("remote-agent: ") +
                          (deny ? "denied by the customer" : "the House left before Allow") +
                          "\nremote-agent: Remote control was denied. Nothing was shared.\n"));
    EXPECT_TRUE(help.desk.windows.windows[allow_window]->destroyed);
    EXPECT_EQ(help.desk.windows.windows.size(), 2u);  // no indicator: nothing was shared
    EXPECT_TRUE(help.desk.prepared_monitors.empty());
  }
}

TEST(HelpRoom, AHouseAlreadyInTheRoomIsAskedAboutAndTheCustomerMayTakeTheirTime) {
  Help help;
  // Far shorter than the customer takes: it only counts once the viewer has our hello.
  help.timings.relay_welcome = 100ms;
  std::vector<std::string> to_room;
  auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.write_text(R"({"type":"hello","jti":"agent","room":"help/r1","data":true,)"
                           R"("peers":1,"members":[{"jti":"h1","role":"house","name":"Desk 9"}]})");
    to_room.push_back(co_await ws.read_text());  // consent pending
    co_await help.until([&] { return help.window_up(allow_window); });
    // Four times relay_welcome. If that limit ran from the consent message instead of the hello,
    // the session would end here and the click would come too late.
    asio::steady_timer thinking(co_await asio::this_coro::executor, 400ms);
    co_await thinking.async_wait(net::use_tuple);
    help.desk.windows.click(allow_window, allow_button);
    to_room.push_back(co_await ws.read_text());  // the contract hello
    auto rest = co_await read_messages(ws);
    to_room.insert(to_room.end(), rest.begin(), rest.end());
  });
  EXPECT_EQ(st.ok() ? "" : st.error(), std::string(one_use) + " (no contract welcome within 100 ms)");
  EXPECT_TRUE(help.desk.windows.windows[code_window]->destroyed);
  EXPECT_THAT(help.desk.windows.windows[allow_window]->texts,
              testing::Contains(HasSubstr("Desk 9")));
  ASSERT_EQ(to_room.size(), 3u);
  EXPECT_THAT(to_room[0], HasSubstr("consent"));
  EXPECT_THAT(to_room[1], HasSubstr(R"(\"type\":\"hello\")"));
  EXPECT_EQ(to_room[2], R"({"type":"bye"})");
  EXPECT_THAT(help.log, HasSubstr("the customer allowed remote control from Desk 9\n"));
}

TEST(HelpRoom, EndingWithoutAViewerIsTheOneUseMessage) {
  {
    Help help;
    auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(R"({"type":"error","error":"code already used"})");
      co_await read_messages(ws);
    });
    EXPECT_EQ(st.ok() ? "" : st.error(),
              std::string(one_use) + " (switch refused the room: code already used)");
    EXPECT_EQ(help.desk.errors, std::vector<std::string>{one_use});
  }
  {
    Help help;
    auto st = help.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(help_signal_hello);
      co_await ws.write_text(house_joins);
      co_await help.until([&] { return help.window_up(allow_window); });
      help.desk.windows.click(allow_window, allow_button);
      // Waits for the indicator so that the bye arrives after Allow has been acted on. No viewer
      // ever makes an offer, so the customer still gets the one-use message.
      co_await help.until([&] { return help.window_up(2); });  // the indicator after Allow
      co_await ws.write_text(R"({"type":"bye"})");
      co_await read_messages(ws);
    });
    EXPECT_EQ(st.ok() ? "" : st.error(), std::string(one_use) + " (switch relayed bye)");
    EXPECT_EQ(help.desk.errors, std::vector<std::string>{one_use});
    EXPECT_THAT(help.log, HasSubstr("the customer allowed remote control from Desk 4\n"));
  }
}

}  // namespace
}  // namespace ra
