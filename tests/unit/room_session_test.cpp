/*
 * Drives room_session through joining, offers, the contract, stops and timeouts, with a WsServer
 * as the switch, a scripted peer in place of WebRTC and a fake desktop. Room::run starts the
 * test's script and the session on one io_context, closes the server and the peer's record when
 * the session returns, and captures stderr for the checks. The session's commands flow through
 * ScriptedPeer::run into a channel that scripts read with next(); events go back through the say
 * functions. A script must wait for the peer's link before it says anything, which answered() does
 * for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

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

// A peer task the test drives: it records every command (and hands it to the script) and
// says what the script tells it to.
struct ScriptedPeer {
  explicit ScriptedPeer(asio::io_context& io) : seen(io, 64) {}

  std::vector<std::string> offers;
  std::optional<PeerLink> link;
  std::string setup_error;  // when set, the next setup fails with it
  Status ending;            // what the task returns once told to close
  bool ignore_close = false;
  net::channel<PeerCommand> seen;

  SetupPeer setup() {
    return [this](std::string sdp, std::vector<IceServer>,
                  TlsSettings) -> net::awaitable<Result<AnsweredOffer>> {
      offers.push_back(sdp);
      if (!setup_error.empty()) {
        std::string error = std::exchange(setup_error, "");
        co_return fail(error);
      }
      co_return AnsweredOffer{"answer-sdp", [this](PeerLink l) { return run(l); }};
    };
  }

  net::awaitable<Status> run(PeerLink l) {
    link = l;
    for (;;) {
      auto [ec, command] = co_await l.commands->async_receive(net::use_tuple);
      // A closed command channel ends the task with an OK status, not with `ending`; that one is
      // returned only for a Close command.
      if (ec) co_return Status{};
      bool close = std::holds_alternative<PeerCommand::Close>(command.value);
      // try_send does not wait: once 64 commands are unread, further ones are dropped, so a script
      // that cares about them has to keep calling next(). The copy goes in before the Close check,
      // so the final close is recorded too.
      seen.try_send(net::error_code{}, command);
      if (close && !ignore_close) co_return ending;
    }
  }

  // Events are built here as named locals: g++ 12 mis-moves aggregates made inside a
  // co_await expression.
  net::awaitable<void> say(PeerEvent event) {
    // Errors come back in the tuple and are dropped, so speaking to a session that has already
    // closed the channel neither throws nor fails the test.
    co_await link->events->async_send(net::error_code{}, std::move(event), net::use_tuple);
  }
  net::awaitable<void> say_message(std::string text) {
    PeerEvent event{PeerEvent::Message{std::move(text)}};
    co_await say(std::move(event));
  }
  net::awaitable<void> say_open() {
    PeerEvent event{PeerEvent::ChannelOpen{}};
    co_await say(std::move(event));
  }
  net::awaitable<void> say_ended(std::string text) {
    PeerEvent event{PeerEvent::Ended{std::move(text)}};
    co_await say(std::move(event));
  }
  net::awaitable<void> say_candidate(std::string line, std::string ufrag) {
    PeerEvent event{PeerEvent::Candidate{CandidateInfo{std::move(line), std::move(ufrag)}}};
    co_await say(std::move(event));
  }

  // The next command the session gave the peer, written out for comparison.
  net::awaitable<std::string> next() {
    // Waits until the peer has been given something. Room::run closes the channel after the
    // session, and "(closed)" then ends a script's loop instead of leaving it waiting.
    auto [ec, command] = co_await seen.async_receive(net::use_tuple);
    if (ec) co_return "(closed)";
    if (auto* json = std::get_if<PeerCommand::SendJson>(&command.value))
      co_return "json " + json->text;
    // Pictures shrink to their size, so scripts can skip them by prefix: how many arrive between
    // two other commands depends on timing.
    if (auto* picture = std::get_if<PeerCommand::SendPicture>(&command.value)) {
      co_return "picture " + std::to_string(picture->frame.size());
    }
    if (auto* signal = std::get_if<PeerCommand::Signal>(&command.value))
      co_return "signal " + signal->candidate;
    co_return "close";
  }
};

// Shortens only the connect and hello limits, so a broken join fails in 2 s. The other limits keep
// their defaults, and tests that need one to expire set it themselves.
RoomTimings quick() {
  RoomTimings t;
  t.connect = 2s;
  t.hello = 2s;
  return t;
}

// Without a data field the room only relays signaling, so a peer and an offer are needed;
// relay_hello makes the room itself carry the contract.
constexpr const char* signal_hello = R"({"type":"hello","jti":"me","room":"acme/desk","peers":1})";
constexpr const char* relay_hello = R"({"type":"hello","jti":"me","room":"acme/desk","data":true})";
constexpr const char* welcome = R"({"type":"welcome","session":"s1","fps":30,"quality":60})";

// server and peer are built on io, so io has to stay above them. desk comes first and is therefore
// destroyed last, after the io_context and any coroutine still held in it.
struct Room {
  Desk desk;
  asio::io_context io;
  WsServer server{io};
  ScriptedPeer peer{io};
  RoomSessionConfig config{"", "secret-pass",     std::nullopt, {},
                           {}, ConsentMode::None, std::nullopt};
  RoomTimings timings = quick();
  std::string log;

  template <class Script>
  Status run(Script script) {
    // A test may aim at another address by setting the URL beforehand; otherwise the server's own
    // is used. The pass is not part of it, so error texts that quote the URL stay free of the
    // pass.
    if (config.url.empty()) config.url = server.url("/v1/rooms/acme/desk/ws");
    std::optional<Status> outcome;
    asio::co_spawn(io, script(server), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          outcome = co_await room_session(config, desk.desktop(), peer.setup(), timings);
          // Both closes unblock the script: this one ends a wait on the server, the next one a
          // wait in next(). Without them run_for would sit out its 20 s.
          server.close();
          peer.seen.close();
        },
        asio::detached);
    testing::internal::CaptureStderr();
    io.run_for(20s);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.has_value()) << log;
    EXPECT_THAT(log, testing::Not(HasSubstr("secret-pass")));
    return outcome.value_or(fail("the session did not end"));
  }
};

// Reads until the socket ends, returning every text and the close reason.
net::awaitable<std::vector<std::string>> read_to_end(WsSocket& ws) {
  std::vector<std::string> texts;
  for (;;) {
    auto message = co_await ws.read();
    if (message.ec) break;
    texts.push_back(std::move(message.data));
  }
  // A code of 0 means no close frame arrived, so an abrupt end adds nothing, while an orderly one
  // ends the list with an entry such as "close 1000 stop".
  if (ws.reason().code != 0) {
    texts.push_back("close " + std::to_string(ws.reason().code) + " " + ws.reason().reason);
  }
  co_return texts;
}

net::awaitable<WsSocket> answered(WsServer& server, ScriptedPeer& peer,
                                  std::string* answer = nullptr) {
  auto ws = co_await server.accept();
  co_await ws.write_text(signal_hello);
  co_await ws.write_text(R"({"type":"offer","from_jti":"v1","sdp":"offer-sdp"})");
  std::string reply = co_await ws.read_text();
  if (answer) *answer = reply;
  // Having read the answer does not prove that the peer task has started, so this polls every 1 ms
  // until run() has stored the link. There is no limit here besides the 20 s of Room::run.
  while (!peer.link) {
    asio::steady_timer tick(co_await asio::this_coro::executor, 1ms);
    co_await tick.async_wait(net::use_tuple);
  }
  co_return ws;
}

TEST(RoomSession, DeclinedConsentConnectsNowhere) {
  Room room;
  room.desk.consent = false;
  room.config.consent = ConsentMode::Prompt;
  bool accepted = false;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    // The wait ends with an error when Room::run closes the server after the session, so accepted
    // stays false only if no TCP connection was made at all, not even one that failed to upgrade.
    auto [ec, socket] = co_await server.accept_tcp();
    accepted = !ec;
  });
  EXPECT_TRUE(st.ok());
  EXPECT_FALSE(accepted);
  EXPECT_THAT(room.log, HasSubstr("the local person declined the session; nothing was shared"));
  EXPECT_TRUE(room.desk.prepared_monitors.empty());  // the screen was never read
}

TEST(RoomSession, JoinAndHelloFailures) {
  using Script = std::function<net::awaitable<void>(WsServer&)>;
  struct Case {
    const char* name;
    Script script;
    std::string error;  // "{url}" stands for the room URL without the pass
  };
  std::vector<Case> cases{
      {"refused",
       [](WsServer& s) -> net::awaitable<void> {
         auto ws = co_await s.accept();
         // The early welcome and the ping must be skipped, not taken for the hello; only the error
         // ends the wait.
         co_await ws.write_text(R"({"type":"welcome"})");
         co_await ws.ping("p");
         co_await ws.write_text(R"({"type":"error","error":"room is full"})");
         co_await read_to_end(ws);
       },
       "switch refused the room: room is full"},
      {"closed",
       [](WsServer& s) -> net::awaitable<void> {
         auto ws = co_await s.accept();
         co_await ws.close(1000);
       },
       "switch closed before the room hello"},
      {"ended",
       [](WsServer& s) -> net::awaitable<void> {
         auto ws = co_await s.accept();
         // Drops the connection without a close frame, unlike the case above, and the session
         // words the two endings differently.
         ws.shutdown();
         co_return;
       },
       "connection closed before the room hello"},
      {"not json",
       [](WsServer& s) -> net::awaitable<void> {
         auto ws = co_await s.accept();
         co_await ws.write_text("hello?");
         co_await read_to_end(ws);
       },
       "room hello JSON: "},
      {"silent",
       [](WsServer& s) -> net::awaitable<void> {
         auto ws = co_await s.accept();
         co_await read_to_end(ws);
       },
       "no room hello within 300 ms"},
      {"no upgrade",
       [](WsServer& s) -> net::awaitable<void> {
         auto [ec, socket] = co_await s.accept_tcp();
         if (ec) co_return;
         // The socket must stay open past the 300 ms connect limit. Were it dropped on accept, the
         // session would see a broken connection and not a timeout.
         asio::steady_timer hold(co_await asio::this_coro::executor, 1s);
         co_await hold.async_wait(net::use_tuple);
       },
       "connect {url}: timed out"},
  };
  for (Case& c : cases) {
    Room room;
    room.timings.connect = 300ms;
    room.timings.hello = 300ms;
    auto st = room.run(c.script);
    ASSERT_FALSE(st.ok()) << c.name;
    std::string expected = c.error;
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, room.config.url);
    EXPECT_TRUE(st.error().starts_with(expected)) << c.name << ": " << st.error();
  }

  Room nobody;
  // Port 1 on the loopback is expected to have no listener. The URL is set by hand, so run()
  // leaves it alone, and the system's own error text after the colon is not compared.
  nobody.config.url = "ws://127.0.0.1:1/v1/rooms/a/b/ws";
  auto st = nobody.run([](WsServer&) -> net::awaitable<void> { co_return; });
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("connect ws://127.0.0.1:1/v1/rooms/a/b/ws: ")) << st.error();
}

TEST(RoomSession, OffersCandidatesAndTheContractOverThePeer) {
  Room room;
  std::string target, answer;
  std::vector<std::string> commands, to_room;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    ScriptedPeer& peer = room.peer;
    auto ws = co_await server.accept(&target);
    co_await ws.write_text(signal_hello);
    // Comes before any offer, so it belongs to no session and is dropped; the first command the
    // peer sees is c1.
    co_await ws.write_text(R"({"type":"ice","from_jti":"v1","candidate":{"candidate":"early"}})");
    co_await ws.write_text(R"({"type":"offer","from_jti":"v1"})");
    co_await ws.write_text(R"({"type":"offer","from_jti":"v1","sdp":"offer-sdp"})");
    answer = co_await ws.read_text();
    // v1 owns the session by now. The second offer is logged and refused without reaching setup,
    // and the candidate from v2 below is not passed on either.
    co_await ws.write_text(R"({"type":"offer","from_jti":"v2","sdp":"second"})");
    co_await ws.write_text(
        R"({"type":"ice","from_jti":"v2","candidate":{"candidate":"stranger"}})");
    co_await ws.write_text(R"({"type":"ice","from_jti":"v1","candidate":{"candidate":"c1"}})");
    // A null candidate is passed on as null even though it names no sender.
    co_await ws.write_text(R"({"type":"ice","candidate":null})");
    co_await ws.write_text(R"({"type":"leave","from_jti":"v9","subject":"Zed"})");
    co_await ws.write_text(R"({"type":"error","error":"slow down"})");
    co_await ws.write_text(R"({"type":"answer","sdp":"x"})");
    // Just two commands are taken here, and the checks want c1 and null: that is what shows the
    // early candidate and the stranger's were left out.
    commands.push_back(co_await peer.next());
    commands.push_back(co_await peer.next());

    co_await peer.say_candidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host", "uf");
    to_room.push_back(co_await ws.read_text());
    co_await peer.say_open();
    commands.push_back(co_await peer.next());
    co_await peer.say_message(R"({"type":"input","events":[{"t":"key","k":"a","d":1}]})");
    co_await peer.say_message("\xFF\xFE");
    co_await peer.say_message(welcome);
    commands.push_back(co_await peer.next());  // geometry
    commands.push_back(co_await peer.next());  // the first picture
    co_await peer.say_message(R"({"type":"ping","at":7})");
    std::string reply;
    while (!reply.starts_with("json {\"at\"")) reply = co_await peer.next();  // past more pictures
    commands.push_back(reply);
    co_await peer.say_message(R"({"type":"stop"})");
    // Collects all but the pictures up to close. reply still holds the pong, so the loop is
    // entered, and the tally comes to 8: two signals, hello, geometry, picture, pong, stop, close.
    while (reply != "close") {
      reply = co_await peer.next();
      if (!reply.starts_with("picture")) commands.push_back(reply);
    }
    auto rest = co_await read_to_end(ws);
    to_room.insert(to_room.end(), rest.begin(), rest.end());
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(target, "/v1/rooms/acme/desk/ws?grant=secret-pass");
  EXPECT_EQ(answer, R"({"sdp":"answer-sdp","to":"v1","type":"answer"})");
  EXPECT_EQ(room.peer.offers, std::vector<std::string>{"offer-sdp"});
  ASSERT_EQ(commands.size(), 8u);
  EXPECT_EQ(commands[0], R"(signal {"candidate":"c1"})");
  EXPECT_EQ(commands[1], "signal null");
  EXPECT_THAT(commands[2], HasSubstr(R"("type":"hello")"));
  EXPECT_EQ(commands[3],
            R"(json {"screen":{"dpi":96,"h":4,"monitor":0,"scale":1.0,"w":8},"type":"geometry"})");
  EXPECT_EQ(commands[4], "picture 20");  // 16 header bytes and the 4-byte JPEG
  EXPECT_EQ(commands[5], R"(json {"at":7,"type":"pong"})");
  EXPECT_EQ(commands[6], R"(json {"type":"stop"})");
  EXPECT_EQ(commands[7], "close");
  EXPECT_EQ(
      to_room,
      (std::vector<std::string>{
          R"({"candidate":{"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMLineIndex":0,"sdpMid":null,"usernameFragment":"uf"},"to":"v1","type":"ice"})",
          R"({"type":"bye"})", "close 1000 stop"}));
  EXPECT_TRUE(room.desk.sink.all().empty());  // input before the welcome is ignored
  for (const char* line :
       {"room acme/desk joined as bearer (jti me, role guest, peers 1, media unknown, data false)",
        "the room relays signaling only; waiting up to 60 s for a WebRTC offer on `veskos-remote` "
        "(see TRANSPORT.md)",
        "offer without from_jti/sdp ignored", "answered WebRTC offer from v1",
        "ignoring a second offer while a session is live", "peer left v9 (Zed)",
        "switch: slow down", "ignoring an answer; the agent never offers",
        "`veskos-remote` open; contract hello sent over the data channel",
        "data-channel JSON is not UTF-8", "session s1 \xE2\x80\x94 viewer quality 60, fps 30",
        "live capture on the primary monitor at up to 30 fps, JPEG quality 60",
        "stop from viewer"}) {
    EXPECT_THAT(room.log, HasSubstr(std::string("remote-agent: ") + line + "\n")) << line;
  }
  // Capture got ready on joining, long before the welcome asked for it.
  EXPECT_EQ(room.desk.prepared_monitors, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(room.desk.captures_started, 1);
}

TEST(RoomSession, FailedSetupLeavesRoomForALaterOffer) {
  Room room;
  room.peer.setup_error = "offer SDP: no application section";
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.write_text(signal_hello);
    co_await ws.write_text(R"({"type":"offer","from_jti":"v1","sdp":"bad"})");
    // setup_error was used up by the first offer, so this one succeeds. The failed offer must
    // leave no live session behind; otherwise this would be turned away as a second offer.
    co_await ws.write_text(R"({"type":"offer","from_jti":"v1","sdp":"good"})");
    co_await ws.read_text();
    co_await ws.write_text(R"({"type":"bye"})");
    co_await read_to_end(ws);
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(room.peer.offers, (std::vector<std::string>{"bad", "good"}));
  EXPECT_THAT(room.log,
              HasSubstr("could not answer the offer: offer SDP: no application section\n"));
  EXPECT_THAT(room.log, HasSubstr("remote-agent: switch relayed bye\n"));
}

TEST(RoomSession, TheDataChannelCarriesOnWithoutTheRoomSocket) {
  Room room;
  // Nothing else ends this session: no stop is sent and the room socket is gone, so it runs until
  // 400 ms pass without data-channel traffic.
  room.timings.silence = 400ms;
  std::vector<std::string> commands;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await answered(server, room.peer);
    // The peer has its link by now, so the session survives losing the socket; a close before the
    // room hello ends it with an error.
    co_await ws.close(1001);  // going away
    co_await room.peer.say_open();
    co_await room.peer.say_message(welcome);
    co_await room.peer.say_message(R"({"type":"ping","at":1})");
    for (;;) {
      std::string command = co_await room.peer.next();
      if (command == "(closed)") break;
      if (!command.starts_with("picture")) commands.push_back(command);
    }
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_THAT(
      room.log,
      HasSubstr("the switch closed the room socket; the data channel carries the session\n"));
  EXPECT_THAT(room.log, HasSubstr("remote-agent: no data-channel traffic for 400 ms\n"));
  EXPECT_THAT(commands, testing::Contains(R"(json {"at":1,"type":"pong"})"));
  EXPECT_EQ(commands.back(), "close");
}

TEST(RoomSession, ReadLimits) {
  {
    Room room;
    // Only this one of the three limits makes the session fail; the missing welcome and the
    // silence below both end with an OK status.
    room.timings.offer = 300ms;
    auto st = room.run([](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(signal_hello);
      co_await read_to_end(ws);
    });
    EXPECT_EQ(st.ok() ? "" : st.error(), "the room did not carry a WebRTC data channel");
    EXPECT_THAT(room.log,
                HasSubstr("no WebRTC offer within 300 ms, so the room carries no data channel "
                          "for the desktop contract; exiting\n"));
  }
  {
    Room room;
    room.timings.relay_welcome = 300ms;
    auto st = room.run([](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await server.accept();
      co_await ws.write_text(relay_hello);
      co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok());
    EXPECT_THAT(room.log, HasSubstr("remote-agent: no contract welcome within 300 ms\n"));
  }
  {
    Room room;
    // With the room socket still open the log says "no traffic"; once the socket is gone the same
    // limit is reported as "no data-channel traffic".
    room.timings.silence = 300ms;
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await answered(server, room.peer);
      co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok());
    EXPECT_THAT(room.log, HasSubstr("remote-agent: no traffic for 300 ms\n"));
  }
}

TEST(RoomSession, KeepalivePingsTheRoom) {
  Room room;
  room.timings.keepalive = 50ms;
  int pings = 0;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    ws.on_ping([&] { ++pings; });
    co_await ws.write_text(signal_hello);
    // Control frames only show while a read is pending.
    asio::co_spawn(co_await asio::this_coro::executor, read_to_end(ws), asio::detached);
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (pings < 2) {
      tick.expires_after(5ms);
      co_await tick.async_wait(net::use_tuple);
    }
    co_await ws.write_text(R"({"type":"bye"})");
    // The spawned reader holds a reference to ws, which lives in this coroutine, so the coroutine
    // must stay until the session has closed the connection.
    tick.expires_after(1s);
    co_await tick.async_wait(net::use_tuple);
  });
  EXPECT_TRUE(st.ok());
  EXPECT_GE(pings, 2);
  EXPECT_THAT(room.log, HasSubstr("remote-agent: switch relayed bye\n"));
}

TEST(RoomSession, LocalStopEndsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> stop;
  };
  const Case cases[] = {
      // The indicator's close button is its Stop.
      {"Stop", [](Desk& desk) { desk.windows.close_by_person(0); }},
      {"Ctrl+C", [](Desk&) { std::raise(SIGINT); }},
      {"SIGTERM", [](Desk&) { std::raise(SIGTERM); }},
  };
  for (const Case& c : cases) {
    Room room;
    room.config.consent = ConsentMode::Prompt;
    room.peer.ignore_close = true;  // a peer that never finishes is abandoned after the wait
    room.timings.peer_close = 200ms;
    std::vector<std::string> commands, to_room;
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await answered(server, room.peer);
      co_await room.peer.say_open();
      co_await room.peer.say_message(welcome);
      co_await room.peer.say_message(R"({"type":"input","events":[{"t":"key","k":"a","d":1}]})");
      // Events are handled in order, so once the pong is back the key press before it has reached
      // the sink and the stop has a held key to release.
      co_await room.peer.say_message(R"({"type":"ping"})");
      std::string command;
      while (!command.starts_with("json {\"at\"")) command = co_await room.peer.next();
      c.stop(room.desk);
      // Keeps just the stop and the close, in the order given: the viewer has to hear the stop
      // before the peer is told to close. Pictures still in the channel fall through.
      while (command != "close") {
        command = co_await room.peer.next();
        if (command == "close" || command.starts_with("json {\"type\"")) {
          commands.push_back(command);
        }
      }
      to_room = co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok()) << c.name << ": " << st.error();
    EXPECT_EQ(commands, (std::vector<std::string>{R"(json {"type":"stop"})", "close"})) << c.name;
    EXPECT_EQ(to_room, (std::vector<std::string>{R"({"type":"bye"})", "close 1000 stop"}))
        << c.name;
    EXPECT_THAT(room.log, testing::EndsWith("remote-agent: stop from the local person\n"))
        << c.name;
    auto records = room.desk.sink.all();
    ASSERT_EQ(records.size(), 2u) << c.name;  // "a" down, then its release at the stop
    // The same key twice: the press sent by the viewer and the release added by the session.
    // Without the release the key would stay down on the desktop after the viewer is gone.
    EXPECT_EQ(records[0].vk, records[1].vk) << c.name;
    EXPECT_TRUE(room.desk.windows.windows.at(0)->destroyed) << c.name;
  }
}

TEST(RoomSession, CtrlCWhileWaitingForTheRoomIsALocalStop) {
  Room room;
  std::vector<std::string> to_room;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    // Raised only after the upgrade, when the session is running and handles SIGINT; unhandled,
    // the signal would end the test program. The bye goes out even though the room never said
    // hello.
    std::raise(SIGINT);  // before the room hello
    to_room = co_await read_to_end(ws);
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(to_room, (std::vector<std::string>{R"({"type":"bye"})", "close 1000 stop"}));
  EXPECT_THAT(room.log, testing::EndsWith("remote-agent: stop from the local person\n"));
}

TEST(RoomSession, HowThePeerEnds) {
  {
    Room room;
    room.peer.ending = fail("UDP receive: network is down");
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await answered(server, room.peer);
      // Puts a Close straight into the peer's own command channel, so the task returns `ending`
      // although the session never asked it to stop. The failure is logged, and the session's own
      // status stays OK.
      room.peer.link->commands->try_send(net::error_code{}, PeerCommand{PeerCommand::Close{}});
      co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok());
    EXPECT_THAT(room.log, HasSubstr("remote-agent: UDP receive: network is down\n"
                                    "remote-agent: WebRTC session closed\n"));
  }
  {
    Room room;
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await answered(server, room.peer);
      co_await room.peer.say_ended("viewer closed the data channel");
      co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok());
    EXPECT_THAT(room.log, HasSubstr("remote-agent: viewer closed the data channel\n"
                                    "remote-agent: WebRTC session closed\n"));
  }
  {
    Room room;
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      auto ws = co_await answered(server, room.peer);
      // Receiving fails, so run() returns an OK status with no text, and the log has the generic
      // line where the cases above have a reason.
      room.peer.link->commands->close();  // the task ends without a word
      co_await read_to_end(ws);
    });
    EXPECT_TRUE(st.ok());
    EXPECT_THAT(
        room.log,
        HasSubstr("remote-agent: WebRTC session ended\nremote-agent: WebRTC session ended\n"));
  }
  {
    Room room;
    auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
      // The returned socket is dropped at once, so the viewer's error arrives with only the peer
      // left. Unlike the other endings here, it makes the session fail.
      co_await answered(server, room.peer);
      co_await room.peer.say_open();
      co_await room.peer.say_message(R"({"type":"error","message":"bad frame"})");
    });
    EXPECT_EQ(st.ok() ? "" : st.error(), "viewer: bad frame");
  }
}

TEST(RoomSession, DataRelayCarriesTheContract) {
  Room room;
  std::string jpeg_path = testing::TempDir() + "room_relay.jpg";
  {
    // The size shows up again in the hex check: 20000 bytes plus the 16-byte header is 20016
    // bytes, or 40032 digits. Only the first three bytes look like a JPEG.
    std::vector<char> jpeg(20000, 0x11);
    jpeg[0] = '\xFF', jpeg[1] = '\xD8', jpeg[2] = '\xFF';
    std::ofstream(jpeg_path, std::ios::binary).write(jpeg.data(), jpeg.size());
  }
  room.config.jpeg = jpeg_path;
  std::vector<std::string> to_room;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.write_text(relay_hello);
    to_room.push_back(co_await ws.read_text());  // the contract hello
    // A hex payload and an input sent before the welcome are both passed over; the next text from
    // the session is the picture that answers the welcome.
    co_await ws.write_text(R"({"type":"data","from_jti":"v1","encoding":"hex","payload":"00"})");
    co_await ws.write_text(
        R"({"type":"data","from_jti":"v1","payload":"{\"type\":\"input\",\"events\":[{\"t\":\"key\",\"k\":\"b\",\"d\":1}]}"})");
    // Makes v1 the viewer. From here replies carry "to":"v1", whereas the hello went out with no
    // addressee because nobody was known yet.
    co_await ws.write_text(std::string(R"({"type":"data","from_jti":"v1","payload":)") +
                           R"("{\"type\":\"welcome\",\"session\":\"r1\"}"})");
    to_room.push_back(co_await ws.read_text());  // the picture
    // Neither message may have an effect: v3 is not the viewer, and the second welcome from v1
    // brings no second picture, so the next text is the pong.
    co_await ws.write_text(R"({"type":"data","from_jti":"v3","payload":"{\"type\":\"stop\"}"})");
    co_await ws.write_text(R"({"type":"data","from_jti":"v1","payload":"{\"type\":\"welcome\"}"})");
    co_await ws.write_text(
        R"({"type":"data","from_jti":"v1","payload":"{\"type\":\"ping\",\"at\":\"t\"}"})");
    to_room.push_back(co_await ws.read_text());
    co_await ws.write_text(R"({"type":"data","from_jti":"v1","payload":"{\"type\":\"stop\"}"})");
    auto rest = co_await read_to_end(ws);
    to_room.insert(to_room.end(), rest.begin(), rest.end());
  });
  EXPECT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(to_room.size(), 6u);
  EXPECT_THAT(to_room[0],
              testing::StartsWith(R"({"encoding":"text","payload":"{\"type\":\"hello\")"));
  EXPECT_THAT(to_room[0], testing::EndsWith(R"(","type":"data"})"));
  const std::string picture_start = R"({"encoding":"hex","payload":")";
  ASSERT_THAT(to_room[1], testing::StartsWith(picture_start + "4449564D"));
  std::size_t hex_end = to_room[1].find('"', picture_start.size());
  EXPECT_EQ(hex_end - picture_start.size(), 40032u);
  EXPECT_THAT(to_room[1], testing::EndsWith(R"(","to":"v1","type":"data"})"));
  EXPECT_EQ(
      to_room[2],
      R"({"encoding":"text","payload":"{\"at\":\"t\",\"type\":\"pong\"}","to":"v1","type":"data"})");
  EXPECT_EQ(to_room[3],
            R"({"encoding":"text","payload":"{\"type\":\"stop\"}","to":"v1","type":"data"})");
  EXPECT_EQ(to_room[4], R"({"type":"bye"})");
  EXPECT_TRUE(room.desk.sink.all().empty());  // input before the welcome is ignored
  for (const char* line : {"contract hello sent over the room's data relay",
                           "session r1 \xE2\x80\x94 viewer quality 0, fps 0",
                           "picture seq=1 20000 bytes over the data relay", "stop from viewer"}) {
    EXPECT_THAT(room.log, HasSubstr(std::string("remote-agent: ") + line + "\n")) << line;
  }
  EXPECT_THAT(room.log, testing::Not(HasSubstr("cannot ride it")));
}

TEST(RoomSession, TheDataRelayHearsOnlyItsViewerEvenAfterItLeft) {
  Room room;
  auto st = room.run([&](WsServer& server) -> net::awaitable<void> {
    auto ws = co_await server.accept();
    co_await ws.write_text(relay_hello);
    co_await ws.read_text();  // the contract hello
    co_await ws.write_text(
        R"({"type":"data","from_jti":"v1","payload":"{\"type\":\"welcome\",\"session\":\"r1\"}"})");
    // The leave must not free the place for someone else: v3's input and stop after it are
    // ignored, though they come in the same form as v1's.
    co_await ws.write_text(R"({"type":"leave","from_jti":"v1"})");
    co_await ws.write_text(
        R"({"type":"data","from_jti":"v3","payload":"{\"type\":\"input\",\"events\":[{\"t\":\"key\",\"k\":\"b\",\"d\":1}]}"})");
    co_await ws.write_text(R"({"type":"data","from_jti":"v3","payload":"{\"type\":\"stop\"}"})");
    co_await ws.write_text(R"({"type":"bye"})");
    co_await read_to_end(ws);
  });
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(room.desk.sink.all().empty());
  EXPECT_THAT(room.log, testing::EndsWith("remote-agent: switch relayed bye\n"));
}

}  // namespace
}  // namespace ra
