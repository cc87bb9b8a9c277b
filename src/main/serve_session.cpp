/*
 * Runs one serving session over a WebSocket, from the local consent question to the close. run()
 * passes through fixed stages: ask, connect, send the hello, await the welcome, show the
 * indicator, start pictures, open input, then loop. Each round of main_loop starts one wait per
 * source, cancels the rest when the first finishes, and handles the events once all waits have
 * ended, so no handler runs beside an open wait. Messages go to on_relay and pictures to
 * on_picture; the two share the pacer, which is offered pictures by one and given the viewer's
 * acknowledgements by the other.
 */
#include "main/serve_session.hpp"

#include <algorithm>
#include <boost/asio/experimental/parallel_group.hpp>
#include <random>
#include <variant>

#include "address/address.hpp"
#include "net/interrupt.hpp"
#include "net/runtime.hpp"
#include "net/websocket.hpp"
#include "protocol/hello.hpp"
#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "protocol/welcome.hpp"
#include "stream/pacer.hpp"
#include "stream/picture.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

using Clock = std::chrono::steady_clock;
using net::WsMessage;
using Kind = WsMessage::Kind;
namespace asio = net::asio;

// One thing the main loop reacts to. monostate is a source that was cancelled because
// another one won the round.
struct Relay {
  // When set, message.data holds the error text instead of anything received.
  bool failed = false;
  WsMessage message;
};
struct Picture {
  std::optional<EncodedPicture> picture;  // nothing: the worker has ended
};
struct StatsDue {};
struct LocalStop {};
struct Silence {};
using Event = std::variant<std::monostate, Relay, Picture, StatsDue, LocalStop, Silence>;

using EventOp = decltype(asio::co_spawn(std::declval<net::executor>(),
                                        std::declval<net::awaitable<Event>>(), asio::deferred));

// Tells a wait that was cancelled because its round was decided from one that failed by itself;
// both look like an error or an empty result to the caller.
net::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// The event sources of the main loop. They are free functions taking what they watch,
// and each awaitable is made as a named local before it is spawned: g++ 12 can lose
// the object pointer of a member coroutine created inside a larger expression.
net::awaitable<Event> wait_relay(net::WebSocket& ws) {
  Result<WsMessage> message = co_await ws.next();
  // A message that arrived as the round ended still counts; only a cancelled wait is dropped.
  if (!message && co_await cancelled()) co_return Event{};
  Relay relay;
  if (message) {
    relay.message = std::move(*message);
  } else {
    relay.failed = true;
    relay.message.data = message.error();
  }
  Event event{std::move(relay)};
  co_return event;
}

net::awaitable<Event> wait_picture(CaptureHandle& capture) {
  auto picture = co_await latest_picture(capture);
  // An empty result has two meanings: cancelled, which is no news, or the worker's end, which must
  // reach the loop as an empty Picture.
  if (!picture && co_await cancelled()) co_return Event{};
  Event event{Picture{std::move(picture)}};
  co_return event;
}

// Yields `fired` at the given instant, at once if that has passed, and no event if the timer is
// cancelled first.
net::awaitable<Event> wait_until(Clock::time_point at, Event fired) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  auto [ec] = co_await timer.async_wait(net::use_tuple);
  if (ec) co_return Event{};
  co_return fired;
}

net::awaitable<Event> wait_local_stop(IndicatorHandle::Channel& stops) {
  // A message or the channel's end both mean Stop.
  auto [ec] = co_await stops.async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await cancelled();
  Event event = lost_the_round ? Event{} : Event{LocalStop{}};
  co_return event;
}

// A session that ended for an ordinary reason carries it; a failure carries its message.
struct Stop {
  std::string reason;
};

// The state of one session, used for a single run(). The optional members fill up as the stages
// are reached, and an empty one also switches off what depends on it: no capture_ means no picture
// or statistics waits, no indicator_ means no Stop button wait.
class ServeSession {
 public:
  ServeSession(ServeArgs args, Desktop desktop, ServeTimings timings)
      : args_(std::move(args)), desktop_(std::move(desktop)), timings_(timings) {}

  net::awaitable<Status> run();

 private:
  net::awaitable<Status> await_welcome(Welcome& welcome);
  net::awaitable<Result<Stop>> main_loop();
  net::awaitable<Status> start_pictures(const Welcome& welcome);
  net::awaitable<Result<std::optional<Stop>>> on_relay(Relay relay);
  net::awaitable<Status> on_picture(EncodedPicture picture);
  net::awaitable<Status> send_json(const Json& message);
  net::awaitable<Status> finish(const std::string& reason);

  ServeArgs args_;
  Desktop desktop_;
  ServeTimings timings_;
  ConsentNames names_;
  std::unique_ptr<net::WebSocket> ws_;
  std::optional<MediaClock> clock_;
  std::optional<IndicatorHandle> indicator_;
  // capture_ and pacer_ are set together and dropped together; both stay empty when a still
  // picture is served.
  std::optional<CaptureHandle> capture_;
  std::optional<Pacer> pacer_;
  // Opened before main_loop starts, because on_relay uses it without a check.
  std::unique_ptr<InputState> input_;
  // Ctrl+C and SIGTERM once the viewer is there: they end the session as the Stop button does.
  std::optional<net::Interrupts> interrupts_;
  Clock::time_point last_message_;
  Clock::time_point stats_due_;
  std::minstd_rand shuffle_{std::random_device{}()};
};

net::awaitable<Status> ServeSession::send_json(const Json& message) {
  // A named local lives in the coroutine frame, so the text outlasts the suspended send.
  std::string text = message.dump();
  co_return co_await ws_->send_text(text);
}

net::awaitable<Status> ServeSession::run() {
  if (auto st = check_room_url(args_.url); !st) co_return st;
  // Only this URL has the grant added; the connect failure below names args_.url instead.
  std::string connect_url = with_grant(args_.url, args_.grant);
  names_ = serve_consent_names(args_.url);
  // Asked before the screen is measured or a connection made. A refusal is an ordinary end, so it
  // returns success and not a failure.
  if (!desktop_.ask_consent(args_.consent, names_)) {
    log_line("the local person declined the session; nothing was shared");
    co_return Status{};
  }
  ScreenSize screen = desktop_.screen_size();
  std::string hello = hello_json(build_hello(desktop_.host_name, screen.width, screen.height)).dump();
  // Has to be set before start_pictures, which hands it to a still picture, and on_picture, which
  // reads each sent picture's time from it.
  clock_.emplace(Clock::now());

  auto connected = co_await net::WebSocket::connect(connect_url);
  if (!connected) co_return fail("connect " + args_.url + ": " + connected.error());
  ws_ = std::move(*connected);
  if (auto st = co_await ws_->send_text(hello); !st) co_return fail("send hello: " + st.error());

  Welcome welcome;
  if (auto st = co_await await_welcome(welcome); !st) co_return st;
  // Before the viewer is there, Ctrl+C ends the program at once: nothing is shared yet, and a
  // consent box goes with the process. From here the session hears it and ends in order.
  interrupts_.emplace(co_await asio::this_coro::executor);

  // Without a prompt no indicator is opened, so such a session ends locally through an interrupt
  // and not through a Stop button.
  if (args_.consent == ConsentMode::Prompt) {
    auto indicator = co_await desktop_.open_indicator(indicator_texts(names_));
    if (!indicator) co_return indicator.failure();
    indicator_.emplace(std::move(*indicator));
    show_connected(*indicator_);
  }
  log_line("session " + welcome.session + " \xE2\x80\x94 " + std::to_string(screen.width) + "x" +
           std::to_string(screen.height) + ", hello fps 15, viewer quality " +
           std::to_string(welcome.quality));
  if (auto st = co_await start_pictures(welcome); !st) co_return st;
  input_ = desktop_.open_input();
  // Both instants start here, so time spent on the handshake and on opening the indicator does not
  // count as silence.
  last_message_ = Clock::now();
  stats_due_ = last_message_ + timings_.stats;

  auto stop = co_await main_loop();
  // A second Ctrl+C during the ending ends the program at once.
  interrupts_.reset();
  if (!stop) co_return stop.failure();
  co_return co_await finish(stop->reason);
}

net::awaitable<Status> ServeSession::await_welcome(Welcome& welcome) {
  // One deadline covers the whole handshake. It is made outside the loop so that skipped messages
  // do not extend it.
  asio::steady_timer deadline(co_await asio::this_coro::executor, timings_.welcome);
  for (;;) {
    using namespace asio::experimental::awaitable_operators;
    auto next = co_await (ws_->next() || deadline.async_wait(net::use_tuple));
    // Index 1 is the timer, index 0 the socket, in the order of the operands above.
    if (next.index() == 1) co_return fail("no welcome within 10 s");
    Result<WsMessage> message = std::move(std::get<0>(next));
    if (!message) co_return fail("handshake read: " + message.error());
    switch (message->kind) {
      case Kind::Close: co_return fail("viewer closed before welcome");
      case Kind::End: co_return fail("connection closed before welcome");
      case Kind::Text: break;
      default: continue;  // pings are answered by the client; binary and pongs are skipped
    }
    auto json = parse_json(message->data);
    // Unreadable JSON ends the session here, whereas on_relay ignores it once the session runs.
    if (!json) co_return fail("handshake JSON: " + json.error());
    auto type = message_type(*json);
    if (type == "error") co_return fail("viewer refused the session: " + message->data);
    // Other message types before the welcome are skipped, as is text without a type.
    if (type != "welcome") continue;
    auto read = read_welcome(*json);
    if (!read) co_return fail("welcome: " + read.error());
    welcome = *read;
    co_return Status{};
  }
}

net::awaitable<Status> ServeSession::start_pictures(const Welcome& welcome) {
  // A still picture is sent once and the function returns with capture_ and pacer_ empty, so the
  // loop then only deals with messages, silence and stops.
  if (args_.jpeg) {
    auto frame = load_serve_picture(*args_.jpeg, *clock_);
    if (!frame) co_return frame.failure();
    if (auto st = co_await ws_->send_binary(*frame); !st) co_return fail("send picture: " + st.error());
    co_return Status{};
  }
  auto live = start_live_capture(desktop_, co_await asio::this_coro::executor, welcome);
  if (!live) co_return live.failure();
  capture_.emplace(std::move(live->capture));
  pacer_.emplace(std::move(live->pacer));
  co_return Status{};
}

net::awaitable<Result<Stop>> ServeSession::main_loop() {
  auto exec = co_await asio::this_coro::executor;
  for (;;) {
    // The silence timer only wakes the loop; this test decides. With a limit of 30 s and the last
    // message at 12 s, the timer fires at 42 s and the session ends, unless a message handled in
    // that same round has moved last_message_ on.
    if (Clock::now() - last_message_ >= timings_.silence) co_return Stop{"no traffic for 30 s"};
    // Starting the sources in a new order each round keeps a busy one from starving the
    // rest. The order is drawn before the operations exist: they are not safe to reorder.
    enum Source {
      RelaySource,
      SilenceSource,
      PictureSource,
      StatsSource,
      StopSource,
      InterruptSource
    };
    // Only sources whose object exists are listed, since the waits below dereference capture_ and
    // indicator_ without a check.
    std::vector<Source> sources{RelaySource, SilenceSource, InterruptSource};
    if (capture_) sources.insert(sources.end(), {PictureSource, StatsSource});
    if (indicator_) sources.push_back(StopSource);
    std::shuffle(sources.begin(), sources.end(), shuffle_);
    std::vector<EventOp> ops;
    ops.reserve(sources.size());
    for (Source source : sources) {
      net::awaitable<Event> wait =
          source == RelaySource     ? wait_relay(*ws_)
          : source == SilenceSource ? wait_until(last_message_ + timings_.silence, Silence{})
          : source == PictureSource ? wait_picture(*capture_)
          : source == StatsSource   ? wait_until(stats_due_, StatsDue{})
          : source == StopSource    ? wait_local_stop(indicator_->channel())
                                    : net::wait_interrupt(*interrupts_, Event{LocalStop{}});
      // Deferred: nothing runs until the group starts the operations, which it does in the
      // shuffled order.
      ops.push_back(asio::co_spawn(exec, std::move(wait), asio::deferred));
    }
    // wait_for_one cancels the others after the first completion, but the group reports only when
    // all have finished. `order` lists indexes by completion, while `errors` and `events` are
    // indexed by position in ops.
    auto [order, errors, events] =
        co_await asio::experimental::make_parallel_group(std::move(ops))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);

    // A source may finish in the same turn as the winner; none of its news is dropped.
    for (std::size_t i : order) {
      // A wait that ended with an exception has no event to read. Cancelled waits that returned
      // normally hold monostate and match none of the branches below.
      if (errors[i]) continue;
      Event& event = events[i];
      if (auto* relay = std::get_if<Relay>(&event)) {
        auto outcome = co_await on_relay(std::move(*relay));
        if (!outcome) co_return outcome.failure();
        // The outer Result says whether handling failed, the inner optional whether the session
        // should end; an empty one lets the loop go on.
        if (*outcome) co_return std::move(**outcome);
      } else if (auto* picture = std::get_if<Picture>(&event)) {
        // The worker's end does not end the session. Dropping both members keeps the next round
        // from waiting on a finished capture and turns later acknowledgements and statistics into
        // no-ops.
        if (!picture->picture) {
          log_line("capture stopped; the session keeps applying input");
          stop(*capture_);
          capture_.reset();
          pacer_.reset();
        } else if (capture_) {
          if (auto st = co_await on_picture(std::move(*picture->picture)); !st) co_return st.failure();
        }
      } else if (std::holds_alternative<StatsDue>(event)) {
        if (pacer_ && capture_) {
          Json stats = stats_message(pacer_->snapshot(queue_length(*capture_), Clock::now()));
          if (auto st = co_await send_json(stats); !st) co_return fail("send: " + st.error());
        }
        // Counted from the due instant and not from now, so lateness does not add up: due at 10.0
        // s and handled at 10.3 s with a 5 s interval, the next is due at 15.0 s.
        stats_due_ += timings_.stats;
      } else if (std::holds_alternative<LocalStop>(event)) {
        // Reached by the Stop button and by an interrupt alike; the viewer is told before the loop
        // returns.
        if (auto st = co_await send_json(stop_message()); !st) co_return fail("send: " + st.error());
        co_return Stop{"stop from the local person"};
      }
      // Silence is checked at the top of the round against the newest message instant.
    }
  }
}

net::awaitable<Result<std::optional<Stop>>> ServeSession::on_relay(Relay relay) {
  using Outcome = Result<std::optional<Stop>>;
  // Set before the kind is looked at, so pongs and binary messages count as traffic even though
  // they are otherwise ignored.
  last_message_ = Clock::now();
  if (relay.failed) co_return Outcome(fail("read: " + relay.message.data));
  WsMessage& message = relay.message;
  if (message.kind == Kind::Close) co_return std::optional<Stop>(Stop{"viewer closed"});
  if (message.kind == Kind::End) co_return std::optional<Stop>(Stop{"connection closed"});
  if (message.kind != Kind::Text) co_return std::optional<Stop>();

  auto json = parse_json(message.data);
  // Text that is not JSON, or has no type, is ignored and the session goes on; an unknown type
  // falls through to the same result at the end.
  if (!json) co_return std::optional<Stop>();
  auto type = message_type(*json);
  if (!type) co_return std::optional<Stop>();
  Clock::time_point now = Clock::now();
  if (*type == "ack") {
    // An acknowledgement without a readable number, or one arriving after capture has ended, is
    // dropped.
    if (auto seq = ack_seq(*json); seq && pacer_) pacer_->acknowledge(*seq, now);
  } else if (*type == "ping") {
    if (auto st = co_await send_json(pong_reply(ping_at(*json))); !st) {
      co_return Outcome(fail("send: " + st.error()));
    }
  } else if (*type == "stop") {
    if (auto st = co_await send_json(stop_message()); !st) co_return Outcome(fail("send: " + st.error()));
    co_return std::optional<Stop>(Stop{"stop from viewer"});
  } else if (*type == "input") {
    // Input is handled whether or not capture is running. The handler gets the raw text, not the
    // parsed JSON, and may produce several replies, which are sent in its order.
    if (capture_) note_input(*capture_);
    for (const Json& reply : input_->handle(message.data, now)) {
      if (auto st = co_await send_json(reply); !st) co_return Outcome(fail("send: " + st.error()));
    }
  } else if (*type == "pause") {
    // Capture and pacer are paused together, so neither keeps working for the other; input_ is
    // left alone.
    if (capture_) pause(*capture_);
    if (pacer_) pacer_->pause();
  } else if (*type == "resume") {
    if (capture_) resume(*capture_);
    if (pacer_) pacer_->resume(now);
  } else if (*type == "error") {
    co_return Outcome(fail("viewer: " + viewer_error_text(*json)));
  }
  co_return std::optional<Stop>();
}

// Offers one encoded picture to the pacer and sends it only if the pacer agrees; a refused picture
// is dropped with no error.
net::awaitable<Status> ServeSession::on_picture(EncodedPicture picture) {
  Clock::time_point now = Clock::now();
  // The pacer judges by this description alone; the JPEG bytes stay in `picture` until they are
  // framed.
  OfferedPicture offered{picture.captured_at, picture.encode_ms, picture.fingerprint,
                         picture.width, picture.height, picture.jpeg.size()};
  PacerDecision decision = pacer_->offer(offered, now);
  if (!decision.sends()) co_return Status{};
  // The new size goes out ahead of the picture, so the viewer knows it before the first picture
  // that has it.
  if (decision.action == PacerDecision::Action::AnnounceGeometryAndSend) {
    if (auto st = co_await send_json(geometry_message(decision.width, decision.height)); !st) {
      co_return fail("send: " + st.error());
    }
  }
  // The header carries the time of sending, not captured_at, and the sequence number chosen by the
  // pacer.
  std::vector<std::uint8_t> frame = picture_frame(clock_->seconds(now), decision.sequence, picture.jpeg);
  if (auto st = co_await ws_->send_binary(frame); !st) co_return fail("send picture: " + st.error());
  co_return Status{};
}

net::awaitable<Status> ServeSession::finish(const std::string& reason) {
  // Local effects end first and the network close comes last, since that one may suspend. The
  // checks matter: capture_ may have been dropped during the loop, and indicator_ exists only with
  // a prompt.
  if (input_) input_->release_all();
  if (capture_) stop(*capture_);
  if (indicator_) close_indicator(*indicator_);
  log_line(reason);
  // The session has ended either way; a close the relay no longer hears changes nothing.
  (void)co_await ws_->close(1000, "stop");
  co_return Status{};
}

}  // namespace

net::awaitable<Status> serve_session(ServeArgs args, Desktop desktop, ServeTimings timings) {
  // The session is a local of this coroutine, so it stays alive until run() has finished, across
  // every suspension.
  ServeSession session(std::move(args), std::move(desktop), timings);
  co_return co_await session.run();
}

Status run_serve(const std::string& url, const std::string& grant,
                 const std::optional<std::string>& jpeg, ConsentMode consent) {
  ServeArgs args{url, grant, jpeg, consent};
  // The lambda refers to `args`, but serve_session takes it by value, so the coroutine works on
  // its own copy.
  return net::run_on_runtime<void>(
      [&]() { return serve_session(args, Desktop::real()); });
}

}  // namespace ra
