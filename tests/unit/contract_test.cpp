#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/contract.hpp"

namespace ra::contract {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Time is passed in as an argument, so the tests add offsets to this start and check exact
// deadlines without sleeping.
const Instant t0{};
constexpr const char* hello = R"({"type":"hello"})";
// The rate and quality here come back as "start 10 40" in the expected lists.
constexpr const char* welcome = R"({"type":"welcome","version":1,"session":"s","fps":10,"quality":40})";

// An action as the tests compare it: its kind, and its text where it has one.
std::string describe(const Action& action) {
  // There is one overload per kind of action and no catch-all, so a new kind in the variant does
  // not compile until it gets a text here.
  struct {
    std::string operator()(const TellPending& a) { return "pending " + a.text; }
    std::string operator()(const SendHello& a) { return "hello " + a.text; }
    std::string operator()(const SendText& a) { return "text " + a.text; }
    // Only the size is shown. It covers the whole frame, which is longer than the JPEG it carries.
    std::string operator()(const SendPicture& a) { return "picture " + std::to_string(a.frame.size()); }
    std::string operator()(const Welcomed& a) { return "welcomed " + a.welcome.session; }
    std::string operator()(const StartPictures& a) {
      return "start " + std::to_string(a.fps) + " " + std::to_string(a.quality);
    }
    std::string operator()(const SwitchMonitor& a) { return "switch " + std::to_string(a.pictures.monitor.index); }
    std::string operator()(const ReleaseInput&) { return "release"; }
    std::string operator()(const InputDropped&) { return "dropped"; }
    std::string operator()(const PauseCapture&) { return "pause"; }
    std::string operator()(const ResumeCapture&) { return "resume"; }
    std::string operator()(const ApplyInput&) { return "input"; }
    std::string operator()(const End& a) { return "end " + a.reason; }
    std::string operator()(const Fail& a) { return "fail " + a.message; }
  } visit;
  return std::visit(visit, action);
}

std::vector<std::string> describe(const Actions& actions) {
  std::vector<std::string> out;
  for (const Action& action : actions) out.push_back(describe(action));
  return out;
}

using Lines = std::vector<std::string>;

// The size stays 8 by 4 for every picture, so later ones differ only in fingerprint and give no
// reason for a new geometry message.
EncodedPicture shot(std::uint64_t fingerprint) {
  EncodedPicture picture;
  picture.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  picture.captured_at = t0;
  picture.fingerprint = fingerprint;
  picture.width = 8;
  picture.height = 4;
  return picture;
}

// A contract that has said hello, heard the welcome and runs live capture.
Contract live(Options options = {}) {
  // The order matters: the welcome is read after open(), and live capture starts the first
  // statistics window. The returned actions are dropped, since tests using this helper care about
  // what comes later.
  Contract c(options, hello, t0);
  c.open();
  c.viewer_message(welcome, t0);
  c.capture_started(t0);
  return c;
}

TEST(Contract, ViewerMessagesBeforeTheWelcome) {
  struct Case {
    const char* name;
    Options options;
    std::string message;
    Lines expected;
  };
  // With strict_welcome, a bad first message ends the session where a room would skip it or fill
  // in defaults.
  Options serve;
  serve.strict_welcome = true;
  // This option lets ping and stop through before the welcome, but not input.
  Options relay;
  relay.control_before_welcome = true;
  // A missing rate or quality gives 15 and 75, and a session that is not a string is shown as "?".
  // Out of range values are corrected: a rate of 200 drops to 60, while a quality of 0 becomes the
  // default 75.
  const Case cases[] = {
      {"room: text that is not JSON is skipped", {}, "hello?", {}},
      {"serve: text that is not JSON ends it", serve, "hello?", {"fail handshake JSON: "}},
      {"room: input waits for the welcome", {}, R"({"type":"input","events":[]})", {}},
      {"relay: input waits for the welcome too", relay, R"({"type":"input","events":[]})", {}},
      {"room: ping waits", {}, R"({"type":"ping","at":1})", {}},
      {"relay: ping answered", relay, R"({"type":"ping","at":1})", {R"(text {"at":1,"type":"pong"})"}},
      {"relay: stop answered and ends", relay, R"({"type":"stop"})",
       {R"(text {"type":"stop"})", "end stop from viewer"}},
      {"room: stop waits", {}, R"({"type":"stop"})", {}},
      {"room: error ends", {}, R"({"type":"error","message":"busy"})", {"fail viewer: busy"}},
      {"serve: error is a refusal", serve, R"({"type":"error","message":"busy"})",
       {R"(fail viewer refused the session: {"type":"error","message":"busy"})"}},
      {"room: a welcome without version is read", {}, R"({"type":"welcome","session":7})",
       {"welcomed ?", "start 15 75"}},
      {"serve: a welcome without version ends it", serve, R"({"type":"welcome"})",
       {"fail welcome: missing field `version`"}},
      {"serve: rate and quality are capped", serve,
       R"({"type":"welcome","version":1,"fps":200,"quality":0})", {"welcomed ", "start 60 75"}},
  };
  for (const Case& c : cases) {
    Contract contract(c.options, hello, t0);
    contract.open();
    Lines got = describe(contract.viewer_message(c.message, t0));
    // The sizes must match before the loop below uses the same index in both lists.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Only the beginning is compared, because the JSON failure is followed by the parser's own
      // wording.
      EXPECT_THAT(got[i], testing::StartsWith(c.expected[i])) << c.name;
    }
  }
}

TEST(Contract, ViewerMessagesAfterTheWelcome) {
  struct Case {
    std::string message;
    Lines expected;
  };
  const Case cases[] = {
      {"not json", {}},
      {R"({"no":"type"})", {}},
      {welcome, {}},  // a second welcome changes nothing
      {R"({"type":"ping"})", {R"(text {"at":null,"type":"pong"})"}},
      {R"({"type":"input","events":[]})", {"input"}},
      {R"({"type":"pause"})", {"pause"}},
      {R"({"type":"resume"})", {"resume"}},
      {R"({"type":"stop"})", {R"(text {"type":"stop"})", "end stop from viewer"}},
      {R"({"type":"error"})", {"fail viewer: viewer error"}},
      {R"({"type":"ack","seq":1})", {}},
      {R"({"type":"unknown"})", {}},
  };
  for (const Case& c : cases) {
    // Each message gets a fresh contract, since stop and error end the session and pause changes
    // its state.
    Contract contract = live();
    EXPECT_EQ(describe(contract.viewer_message(c.message, t0)), c.expected) << c.message;
  }
}

TEST(Contract, HelloAndConsent) {
  Contract plain({}, hello, t0);
  EXPECT_EQ(describe(plain.open()), Lines{std::string("hello ") + hello});
  EXPECT_TRUE(plain.open().empty());  // once

  Options help;
  help.needs_consent = true;
  Contract waiting(help, hello, t0);
  // When consent is needed, opening sends only the notice that the customer has yet to answer; the
  // hello is held back.
  EXPECT_EQ(describe(waiting.open()), Lines{R"(pending {"type":"consent","state":"pending"})"});
  EXPECT_FALSE(waiting.hello_sent());
  // The welcome is kept, and input waits, until the customer allows.
  EXPECT_EQ(describe(waiting.viewer_message(welcome, t0)), Lines{"welcomed s"});
  EXPECT_TRUE(waiting.viewer_message(R"({"type":"input","events":[]})", t0).empty());
  // Consent releases both held steps at once: the hello goes first, then pictures start with the
  // 10 and 40 of the welcome kept from before.
  EXPECT_EQ(describe(waiting.allow()), (Lines{std::string("hello ") + hello, "start 10 40"}));
  EXPECT_TRUE(waiting.allow().empty());
  EXPECT_EQ(describe(waiting.viewer_message(R"({"type":"input","events":[]})", t0)), Lines{"input"});

  // Allowed before the transport is up: the hello goes out once it is, after the notice.
  Contract early(help, hello, t0);
  // Nothing can be sent yet, but the answer is remembered for open().
  EXPECT_TRUE(early.allow().empty());
  EXPECT_EQ(describe(early.open()), (Lines{R"(pending {"type":"consent","state":"pending"})",
                                           std::string("hello ") + hello}));
}

TEST(Contract, PicturesArePacedAndAnnounced) {
  Contract c = live();
  EXPECT_TRUE(c.picture(shot(1), t0).size() == 2);  // geometry, then the picture
  // At 10 pictures a second the spacing is 100 ms. The steps of 200 ms are longer, so pacing is
  // not what holds back the third picture.
  Lines second = describe(c.picture(shot(2), t0 + 200ms));
  // The JPEG in shot() has 4 bytes, so 20 means that the frame adds 16 bytes of its own. There is
  // no geometry this time, as the size has not changed.
  EXPECT_EQ(second, Lines{"picture 20"});
  // Two in flight: the third waits for an acknowledgement.
  EXPECT_TRUE(c.picture(shot(3), t0 + 400ms).empty());
  // The acknowledgement frees one of the two places, so the same picture goes out when it is
  // offered again.
  c.viewer_message(R"({"type":"ack","seq":1})", t0 + 450ms);
  EXPECT_EQ(describe(c.picture(shot(3), t0 + 500ms)), Lines{"picture 20"});
  c.viewer_message(R"({"type":"pause"})", t0 + 600ms);
  EXPECT_TRUE(c.picture(shot(4), t0 + 700ms).empty());

  Contract first = live();
  // Geometry has to come before the picture, so that the viewer knows the size and monitor it
  // belongs to.
  EXPECT_THAT(describe(first.picture(shot(1), t0)).front(),
              HasSubstr(R"("h":4,"monitor":0,"scale":1.0,"w":8},"type":"geometry")"));
  first.capture_ended();
  // A full second has passed, so pacing cannot be the cause: once capture has ended, pictures are
  // ignored and no statistics are due.
  EXPECT_TRUE(first.picture(shot(2), t0 + 1s).empty());
  EXPECT_FALSE(first.stats_due());
}

TEST(Contract, OnlyAnAckIsTakenAheadOfItsTurn) {
  // Two pictures in flight, the viewer's ack of the first lost on the way and its ack of the
  // second ahead of the resend: that one releases both at once.
  Contract c = live();
  c.picture(shot(1), t0);
  c.picture(shot(2), t0 + 200ms);
  EXPECT_TRUE(c.picture(shot(3), t0 + 400ms).empty());
  for (const char* other : {R"({"type":"stop"})", R"({"type":"pause"})",
                            R"({"type":"ping","at":1})", R"({"type":"input","events":[]})",
                            R"({"type":"ack","seq":-1})", "not json"}) {
    EXPECT_TRUE(c.viewer_message_ahead(other, t0 + 450ms).empty()) << other;
  }
  EXPECT_TRUE(c.picture(shot(3), t0 + 460ms).empty());
  EXPECT_TRUE(c.viewer_message_ahead(R"({"type":"ack","seq":2})", t0 + 470ms).empty());
  EXPECT_EQ(describe(c.picture(shot(3), t0 + 500ms)), Lines{"picture 20"});
  // Both acks in their turn change nothing: the new picture stays in flight.
  c.viewer_message(R"({"type":"ack","seq":1})", t0 + 600ms);
  c.viewer_message(R"({"type":"ack","seq":2})", t0 + 600ms);
  EXPECT_EQ(describe(c.picture(shot(4), t0 + 700ms)), Lines{"picture 20"});
  EXPECT_TRUE(c.picture(shot(5), t0 + 800ms).empty());

  // Before the welcome nothing is taken ahead.
  Contract fresh(Options{}, hello, t0);
  fresh.open();
  EXPECT_TRUE(fresh.viewer_message_ahead(welcome, t0).empty());
  EXPECT_TRUE(fresh.viewer_message_ahead(R"({"type":"ack","seq":1})", t0).empty());
}

TEST(Contract, StatsWindowsStartWithCapture) {
  Options options;
  options.stats_period = 5s;
  Contract c(options, hello, t0);
  c.open();
  c.viewer_message(welcome, t0);
  // The welcome alone sets no deadline; the window opens with capture.
  EXPECT_FALSE(c.stats_due());
  // The viewer may have waited long for live capture; its first window starts there.
  Instant started = t0 + 8s;
  c.capture_started(started);
  EXPECT_EQ(c.stats_due(), started + 5s);
  c.picture(shot(1), started + 1s);
  Lines stats = describe(c.stats(0, started + 5s));
  ASSERT_EQ(stats.size(), 1u);
  // One picture in the 5 seconds since capture started gives 1 / 5 = 0.2. A window counted from
  // the welcome would be 13 seconds long and give a lower rate.
  EXPECT_THAT(stats[0], HasSubstr(R"("fps":0.2,)"));
  // The next window starts where this report was made, at 5 s, so it is due at 10 s.
  EXPECT_EQ(c.stats_due(), started + 10s);
}

TEST(Contract, ResumeStartsANewWindowWhereSessionsAskForIt) {
  for (bool restart : {false, true}) {
    Options options;
    options.restart_stats_on_resume = restart;
    Contract c = live(options);
    c.picture(shot(1), t0 + 1s);
    c.viewer_message(R"({"type":"pause"})", t0 + 2s);
    c.viewer_message(R"({"type":"resume"})", t0 + 4s);
    // With restart, the 5 second window begins again at the resume: 4 + 5 = 9. Without it, the
    // deadline set at the start of capture stays at 5, however long the pause.
    EXPECT_EQ(c.stats_due(), restart ? t0 + 9s : t0 + 5s) << restart;
    Lines stats = describe(c.stats(0, t0 + 9s));
    ASSERT_EQ(stats.size(), 1u);
    // Restarted, the picture before the pause is in the old window.
    EXPECT_THAT(stats[0], HasSubstr(restart ? R"("fps":0.0,)" : R"("fps":0.1111)")) << restart;
  }
}

// The second monitor lies left of the primary one, so its x is negative, and it has no name. Both
// cases have to survive the conversion to JSON.
const std::vector<MonitorInfo> two_monitors{
    {0, 0, 0, 1920, 1080, true, "DP-1"},
    {1, -1280, 200, 1280, 1024, false, std::nullopt},
};
// The unknown extension "later" must be ignored without spoiling the two known ones. There is no
// quality, so the default 75 applies.
constexpr const char* speaking =
    R"({"type":"welcome","version":1,"session":"x","fps":10,"extensions":["monitors","control","later"]})";

TEST(Contract, ExtensionsOnlyForViewersThatAskForThem) {
  Contract plain({}, hello, t0);
  plain.open();
  plain.set_monitors(two_monitors);
  EXPECT_EQ(describe(plain.viewer_message(welcome, t0)), (Lines{"welcomed s", "start 10 40"}));
  // A viewer that did not ask for monitors gets no refusal either; its request is passed over in
  // silence.
  EXPECT_TRUE(plain.viewer_message(R"({"type":"monitor","index":1})", t0).empty());
  // Pausing still releases input on this side. Only the message to the viewer is left out.
  EXPECT_EQ(describe(plain.set_control(false)), Lines{"release"});
  EXPECT_TRUE(plain.set_monitors({two_monitors[0]}).empty());

  Contract asked({}, hello, t0);
  asked.open();
  asked.set_monitors(two_monitors);
  // The layout and the control state go out between the welcome and the start of pictures. The
  // second monitor has no name, so that field is missing from its entry and not sent as null.
  EXPECT_EQ(
      describe(asked.viewer_message(speaking, t0)),
      (Lines{"welcomed x",
             R"(text {"current":0,"list":[{"h":1080,"index":0,"name":"DP-1","primary":true,"w":1920,"x":0,"y":0},)"
             R"({"h":1024,"index":1,"primary":false,"w":1280,"x":-1280,"y":200}],"type":"monitors"})",
             R"(text {"allowed":true,"type":"control"})", "start 10 75"}));
}

TEST(Contract, ChoosingAMonitor) {
  Contract c({}, hello, t0);
  c.open();
  c.set_monitors(two_monitors);
  c.viewer_message(speaking, t0);
  c.capture_started(t0);
  EXPECT_THAT(describe(c.picture(shot(1), t0)).front(), HasSubstr(R"("monitor":0,)"));

  struct Case {
    std::string request;
    Lines expected;
  };
  // A number that matches no monitor is refused, with the number sent back. An index that is
  // missing or not a number gets no answer.
  const Case cases[] = {
      {R"({"type":"monitor","index":7})", {R"(text {"index":7,"type":"monitor-refused"})"}},
      {R"({"type":"monitor","index":-1})", {R"(text {"index":-1,"type":"monitor-refused"})"}},
      {R"({"type":"monitor","index":"1"})", {}},
      {R"({"type":"monitor"})", {}},
      {R"({"type":"monitor","index":0})", {}},  // shown already
      {R"({"type":"monitor","index":1})", {"switch 1"}},
  };
  // All requests go to one contract, so the order counts: the switch comes last because it changes
  // which monitor is current.
  for (const Case& k : cases) {
    EXPECT_EQ(describe(c.viewer_message(k.request, t0)), k.expected) << k.request;
  }
  // The current monitor changes with the request itself, before capture has started on the new
  // one.
  EXPECT_EQ(c.current_monitor(), two_monitors[1]);
  c.capture_started(t0 + 1s);
  // The first picture of it is announced with its monitor, even at a size seen before.
  Lines first = describe(c.picture(shot(1), t0 + 1s));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_THAT(first[0], HasSubstr(R"("monitor":1,)"));

  // The monitor goes away: back to the primary one, and the viewer hears of the new layout.
  Lines gone = describe(c.set_monitors({two_monitors[0]}));
  // Losing the monitor in use gives two actions, the switch first, so that the layout sent after
  // it already names monitor 0 as current.
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0], "switch 0");
  EXPECT_THAT(gone[1], testing::StartsWith(R"(text {"current":0,"list":[{)"));
}

TEST(Contract, PausedControlDropsInputWhole) {
  Contract c({}, hello, t0);
  c.open();
  c.set_monitors(two_monitors);
  c.viewer_message(speaking, t0);
  const std::string input = R"({"type":"input","events":[{"t":"clipboard-get"}]})";
  // Input is released before the viewer is told, so nothing stays held down while control is
  // paused.
  EXPECT_EQ(describe(c.set_control(false)), (Lines{"release", R"(text {"allowed":false,"type":"control"})"}));
  // Setting the state it already has gives no second release and no second message.
  EXPECT_TRUE(c.set_control(false).empty());
  EXPECT_EQ(describe(c.viewer_message(input, t0)), Lines{"dropped"});  // said once
  EXPECT_TRUE(c.viewer_message(input, t0).empty());
  // The pause covers input only; other messages are answered as before.
  EXPECT_EQ(describe(c.viewer_message(R"({"type":"ping","at":2})", t0)),
            Lines{R"(text {"at":2,"type":"pong"})"});
  EXPECT_EQ(describe(c.set_control(true)), Lines{R"(text {"allowed":true,"type":"control"})"});
  EXPECT_EQ(describe(c.viewer_message(input, t0)), Lines{"input"});
  // A second pause is told of its first dropped batch again.
  c.set_control(false);
  EXPECT_EQ(describe(c.viewer_message(input, t0)), Lines{"dropped"});
}

TEST(Contract, TheLayoutWaitsForTheCustomer) {
  Options help;
  help.needs_consent = true;
  Contract c(help, hello, t0);
  c.open();
  c.set_monitors(two_monitors);
  EXPECT_EQ(describe(c.viewer_message(speaking, t0)), Lines{"welcomed x"});
  // Until the customer allows, a monitor request from the viewer has no effect and gets no
  // refusal.
  EXPECT_TRUE(c.viewer_message(R"({"type":"monitor","index":1})", t0).empty());
  // The change of layout is not announced yet either, since the viewer must not learn about the
  // screens before consent.
  EXPECT_TRUE(c.set_monitors({two_monitors[0]}).empty());
  Lines allowed = describe(c.allow());
  // The viewer gets everything in one go after consent, with the layout ahead of the control
  // state, as in a session that needs no consent.
  ASSERT_EQ(allowed.size(), 4u);
  EXPECT_THAT(allowed[1], HasSubstr(R"("type":"monitors")"));
  EXPECT_THAT(allowed[2], HasSubstr(R"("type":"control")"));
}

}  // namespace
}  // namespace ra::contract
