/*
 * Runs one sharing session from the local person's consent to the closing of the socket. The
 * contract decides what happens: socket messages, pictures, timers and local changes are fed to
 * it, and the actions it returns are carried out one by one. Both the wait for the welcome and the
 * main loop work in rounds, each building a fresh set of waits and handling whatever finished.
 * Handlers are awaited in turn, so two never run at once and the members need no lock. An Outcome
 * is a failure, a reason to stop, or empty, which means carry on.
 */
#include "serve/serve_session.hpp"

#include <random>
#include <variant>

#include "address/address.hpp"
#include "contract/contract.hpp"
#include "contract/outcome.hpp"
#include "desktop/waits.hpp"
#include "net/interrupt.hpp"
#include "net/runtime.hpp"
#include "net/websocket_wait.hpp"
#include "protocol/hello.hpp"
#include "protocol/messages.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = net::WsMessage::Kind;
namespace asio = net::asio;

// One thing the session reacts to; monostate is a wait that lost its round.
struct StatsDue {};
// Has no branch in the main loop: it only wakes the loop, whose check at the top compares the
// clock with the newest message.
struct Silence {};
// Ends the wait for the welcome, unless a welcome was handled earlier in the same round.
struct WelcomeLimit {};
// Time to read the monitor list again and let the contract compare it with what it knows.
struct MonitorsDue {};
using Event = std::variant<std::monostate, net::SocketRead, Picture, StatsDue, LocalStop, Silence,
                           WelcomeLimit, ControlChanged, MonitorsDue>;
using Waits = std::vector<std::function<net::awaitable<Event>()>>;

// Good for one run. The waits and coroutines capture this, so the object must stay in place until
// run has finished.
class ServeSession {
 public:
  ServeSession(ServeArgs args, Desktop desktop, ServeTimings timings)
      : args_(std::move(args)), desktop_(std::move(desktop)), timings_(timings) {}

  net::awaitable<Status> run();

 private:
  net::awaitable<Outcome> await_welcome();
  net::awaitable<Outcome> main_loop();
  Waits local_stops();
  net::awaitable<Outcome> on_relay(net::SocketRead read);
  net::awaitable<Outcome> on_picture(std::optional<EncodedPicture> picture);
  net::awaitable<Outcome> on_local_stop();
  net::awaitable<Outcome> perform(contract::Actions actions);
  net::awaitable<Status> on_welcomed(const Welcome& welcome);
  net::awaitable<Status> start_pictures(const contract::StartPictures& start);
  net::awaitable<Status> switch_monitor(const contract::StartPictures& start);
  InputState& input();
  net::awaitable<Status> send_text(const std::string& text);
  net::awaitable<Status> finish(const std::string& reason);

  ServeArgs args_;
  Desktop desktop_;
  ServeTimings timings_;
  ConsentNames names_;
  ScreenSize screen_;
  std::unique_ptr<net::WebSocket> ws_;
  // Empty until consent is given; the handlers dereference it unchecked because they are reached
  // only after run has filled it.
  std::optional<contract::Contract> contract_;
  // Filled on welcome, and only in prompt mode, so its users test it first.
  std::optional<IndicatorHandle> indicator_;
  // Empty before pictures start, after the worker has ended, and throughout when a fixed JPEG is
  // served.
  std::optional<CaptureHandle> capture_;
  // Opened by the first input to be applied, so a session that is only watched does not open it.
  std::unique_ptr<InputState> input_;
  // Ctrl+C and SIGTERM once consent is given: they end the session as the Stop button does.
  std::optional<net::Interrupts> interrupts_;
  // Moved by reads from the socket alone; pictures sent do not count as signs of life.
  Clock::time_point last_message_;
  Clock::time_point monitors_due_;
  std::minstd_rand random_{std::random_device{}()};
};

net::awaitable<Status> ServeSession::send_text(const std::string& text) {
  if (auto st = co_await ws_->send_text(text); !st) co_return fail("send: " + st.error());
  co_return Status{};
}

// The order matters: consent comes before the screen is read, capture is prepared or a connection
// is made, so a refusal leaves nothing to undo.
net::awaitable<Status> ServeSession::run() {
  if (auto st = check_room_url(args_.url); !st) co_return st;
  std::string connect_url = with_grant(args_.url, args_.grant);
  names_ = serve_consent_names(args_.url);
  // A refusal is a normal end, not an error, hence the empty Status.
  if (!desktop_.ask_consent(args_.consent, names_)) {
    log_line("the local person declined the session; nothing was shared");
    co_return Status{};
  }
  // Before this, Ctrl+C ends the program at once: a consent box goes with the process. From
  // here the session hears it and ends in order, whatever it is waiting for.
  interrupts_.emplace(co_await asio::this_coro::executor);
  screen_ = desktop_.screen_size();
  std::string hello = hello_json(build_hello(desktop_.host_name, screen_.width, screen_.height)).dump();
  contract::Options options;
  options.strict_welcome = true;
  options.stats_period = timings_.stats;
  contract_.emplace(options, hello, Clock::now());
  std::vector<MonitorInfo> monitors = desktop_.monitors();
  contract_->set_monitors(monitors);
  // Sharing is agreed to, so capture gets ready while the viewer is on its way.
  if (!args_.jpeg) desktop_.prepare_capture(co_await asio::this_coro::executor, monitors.front());
  monitors_due_ = Clock::now() + timings_.monitors;

  using namespace asio::experimental::awaitable_operators;
  // Whichever finishes first cancels the other, so an interrupt also breaks off a connection
  // attempt that hangs. Index 1 is the interrupt.
  auto connecting = co_await (net::WebSocket::connect(connect_url) ||
                              net::wait_interrupt(*interrupts_, true));
  if (connecting.index() == 1) {
    log_line("stop from the local person");
    co_return Status{};
  }
  auto connected = std::move(std::get<0>(connecting));
  // Names args_.url rather than connect_url, which had the grant added to it.
  if (!connected) co_return fail("connect " + args_.url + ": " + connected.error());
  ws_ = std::move(*connected);
  for (contract::Action& action : contract_->open()) {
    auto* hello_text = std::get_if<contract::SendHello>(&action);
    if (!hello_text) continue;
    if (auto st = co_await ws_->send_text(hello_text->text); !st) {
      co_return fail("send hello: " + st.error());
    }
  }

  Outcome outcome = co_await await_welcome();
  // The main loop is entered only if the first phase neither failed nor asked to stop.
  if (outcome && !*outcome) outcome = co_await main_loop();
  // A second Ctrl+C during the ending ends the program at once.
  interrupts_.reset();
  if (!outcome) co_return outcome.failure();
  // A stop reason is present here: the main loop returns only with a failure or a reason, and an
  // empty outcome from the welcome phase has been replaced by its result.
  co_return co_await finish((*outcome)->reason);
}

// Built anew for each round because the indicator can appear between rounds, when the welcome is
// handled; from then on its Stop button and control switch are heard too.
Waits ServeSession::local_stops() {
  Waits waits{[this] { return net::wait_interrupt(*interrupts_, Event{LocalStop{}}); }};
  if (indicator_) {
    waits.push_back([this] { return wait_local_stop<Event>(indicator_->channel()); });
    waits.push_back([this] { return wait_control<Event>(*indicator_); });
  }
  return waits;
}

net::awaitable<Outcome> ServeSession::await_welcome() {
  // Fixed once, outside the loop, so messages that are not a welcome cannot extend the wait.
  Clock::time_point limit = Clock::now() + timings_.welcome;
  while (!contract_->welcomed()) {
    Waits waits = local_stops();
    waits.push_back([this] { return net::wait_socket<Event>(*ws_); });
    waits.push_back([limit] { return net::wait_until(limit, Event{WelcomeLimit{}}); });
    for (Event& event : co_await net::first_ready(std::move(waits), random_)) {
      // The timer and the welcome may finish in the same round. If the welcome was handled first,
      // the expired timer is ignored and the loop ends normally.
      if (std::holds_alternative<WelcomeLimit>(event) && !contract_->welcomed()) {
        co_return fail("no welcome within " + duration_text(timings_.welcome));
      }
      if (std::holds_alternative<LocalStop>(event)) co_return co_await on_local_stop();
      auto* read = std::get_if<net::SocketRead>(&event);
      if (!read) continue;
      // For a failed read the message data holds the error text, not something the viewer sent.
      if (read->failed) co_return fail("handshake read: " + read->message.data);
      switch (read->message.kind) {
        case Kind::Close: co_return fail("viewer closed before welcome");
        case Kind::End: co_return fail("connection closed before welcome");
        case Kind::Text: break;
        default: continue;  // pings are answered by the client; binary and pongs are skipped
      }
      Outcome outcome = co_await perform(contract_->viewer_message(read->message.data, Clock::now()));
      if (!outcome || *outcome) co_return outcome;
    }
  }
  co_return go_on();
}

net::awaitable<Outcome> ServeSession::main_loop() {
  // Silence is counted from the start of this phase, so time spent on the welcome does not use it
  // up.
  last_message_ = Clock::now();
  for (;;) {
    // With a limit of 30 s and a last message at 100 s, the timer wakes the loop at 130 s and the
    // session stops. Had a message been handled at 129 s, the check would pass and the next timer
    // would be set for 159 s.
    if (Clock::now() - last_message_ >= timings_.silence) {
      co_return stop_with("no traffic for " + duration_text(timings_.silence));
    }
    Waits waits = local_stops();
    waits.push_back([this] { return net::wait_socket<Event>(*ws_); });
    Clock::time_point silence = last_message_ + timings_.silence;
    waits.push_back([silence] { return net::wait_until(silence, Event{Silence{}}); });
    // Without a live capture there is no wait for pictures, and the other sources keep the loop
    // going.
    if (capture_) waits.push_back([this] { return wait_picture<Event>(*capture_); });
    if (auto due = contract_->stats_due()) {
      waits.push_back([due] { return net::wait_until(*due, Event{StatsDue{}}); });
    }
    if (contract_->watches_monitors()) {
      // Copied to a local so that the wait keeps its own deadline instead of reading the member
      // later.
      Clock::time_point due = monitors_due_;
      waits.push_back([due] { return net::wait_until(due, Event{MonitorsDue{}}); });
    }
    // Every source that finished in this round is handled: news that arrived as the round
    // ended is not dropped. Silence is checked at the top against the newest message.
    for (Event& event : co_await net::first_ready(std::move(waits), random_)) {
      Outcome outcome = go_on();
      if (auto* read = std::get_if<net::SocketRead>(&event)) {
        outcome = co_await on_relay(std::move(*read));
      } else if (auto* picture = std::get_if<Picture>(&event)) {
        // Also reached with an empty picture, which is how the worker's end is reported.
        outcome = co_await on_picture(std::move(picture->picture));
      } else if (std::holds_alternative<StatsDue>(event) && capture_) {
        outcome = co_await perform(contract_->stats(queue_length(*capture_), Clock::now()));
      } else if (std::holds_alternative<LocalStop>(event)) {
        outcome = co_await on_local_stop();
      } else if (auto* control = std::get_if<ControlChanged>(&event)) {
        outcome = co_await perform(contract_->set_control(control->allowed));
      } else if (std::holds_alternative<MonitorsDue>(event)) {
        // Counted from now rather than from the old deadline, so a delayed round does not cause a
        // burst of catch-up checks.
        monitors_due_ = Clock::now() + timings_.monitors;
        outcome = co_await perform(contract_->set_monitors(desktop_.monitors()));
      }
      // A stop or failure leaves at once; later events of the same round are dropped.
      if (!outcome || *outcome) co_return outcome;
    }
  }
}

net::awaitable<Outcome> ServeSession::on_relay(net::SocketRead read) {
  // Set before the message is looked at, so any kind of read counts as traffic, and the contract
  // is given the same instant.
  last_message_ = Clock::now();
  if (read.failed) co_return Outcome(fail("read: " + read.message.data));
  switch (read.message.kind) {
    case Kind::Close: co_return stop_with("viewer closed");
    case Kind::End: co_return stop_with("connection closed");
    case Kind::Text:
      co_return co_await perform(contract_->viewer_message(read.message.data, last_message_));
    default: co_return go_on();  // binary messages and pongs only count as traffic
  }
}

// When the worker ends, the capture is dropped and the contract told, but the session goes on: the
// viewer can still send messages and either side can stop it.
net::awaitable<Outcome> ServeSession::on_picture(std::optional<EncodedPicture> picture) {
  if (!picture) {
    end_live_capture(capture_);
    contract_->capture_ended();
    co_return go_on();
  }
  if (!capture_) co_return go_on();
  co_return co_await perform(contract_->picture(*picture, Clock::now()));
}

// The viewer is told first, while the socket is still open; finish closes it afterwards.
net::awaitable<Outcome> ServeSession::on_local_stop() {
  if (auto st = co_await send_text(stop_message().dump()); !st) co_return st.failure();
  co_return stop_with("stop from the local person");
}

// Carries out the actions strictly in the order given. The first one to fail, or one that ends the
// session, discards those behind it, so the contract must put whatever has to happen before an end
// in front of it.
net::awaitable<Outcome> ServeSession::perform(contract::Actions actions) {
  using namespace contract;
  for (Action& action : actions) {
    Status st;
    if (auto* text = std::get_if<SendText>(&action)) {
      st = co_await send_text(text->text);
    } else if (auto* picture = std::get_if<SendPicture>(&action)) {
      if (auto sent = co_await ws_->send_binary(picture->frame); !sent) {
        st = fail("send picture: " + sent.error());
      }
    } else if (auto* welcomed = std::get_if<Welcomed>(&action)) {
      st = co_await on_welcomed(welcomed->welcome);
    } else if (auto* start = std::get_if<StartPictures>(&action)) {
      st = co_await start_pictures(*start);
    } else if (auto* shown = std::get_if<SwitchMonitor>(&action)) {
      st = co_await switch_monitor(shown->pictures);
    } else if (std::holds_alternative<ReleaseInput>(action)) {
      // Input that was never opened holds nothing down, so it is not opened just to be released.
      if (input_) input_->release_all();
    } else if (std::holds_alternative<InputDropped>(action)) {
      log_line(std::string(dropped_input_line));
    } else if (std::holds_alternative<PauseCapture>(action)) {
      if (capture_) pause(*capture_);
    } else if (std::holds_alternative<ResumeCapture>(action)) {
      if (capture_) resume(*capture_);
    } else if (auto* input = std::get_if<ApplyInput>(&action)) {
      // The screen is about to change: a capture that slowed down on a still screen looks again.
      if (capture_) note_input(*capture_);
      // The this-> is needed because the local pointer input hides the method of that name. A
      // reply that cannot be sent ends the inner loop, and the common check below reports its
      // status.
      for (const Json& reply : this->input().handle(input->text, Clock::now())) {
        if (st = co_await send_text(reply.dump()); !st) break;
      }
    } else if (auto* end = std::get_if<End>(&action)) {
      co_return stop_with(end->reason);
    } else if (auto* failed = std::get_if<Fail>(&action)) {
      co_return Outcome(fail(failed->message));
    }
    if (!st) co_return st.failure();
  }
  co_return go_on();
}

// Prompt mode must get its indicator: if it cannot be opened, the failure ends the session before
// the actions that follow, so none of them runs without a visible sign of sharing.
net::awaitable<Status> ServeSession::on_welcomed(const Welcome& welcome) {
  if (args_.consent == ConsentMode::Prompt) {
    auto indicator = co_await desktop_.open_indicator(indicator_texts(names_));
    if (!indicator) co_return indicator.failure();
    indicator_.emplace(std::move(*indicator));
    show_connected(*indicator_);
  }
  log_line("session " + welcome.session + " \xE2\x80\x94 " + std::to_string(screen_.width) + "x" +
           std::to_string(screen_.height) + ", hello fps 15, viewer quality " +
           std::to_string(welcome.quality));
  co_return Status{};
}

net::awaitable<Status> ServeSession::start_pictures(const contract::StartPictures& start) {
  // A fixed picture is sent once and no worker starts; capture_ stays empty, so the main loop
  // waits for no further pictures.
  if (args_.jpeg) {
    auto frame = load_serve_picture(*args_.jpeg, contract_->clock());
    if (!frame) co_return frame.failure();
    if (auto st = co_await ws_->send_binary(*frame); !st) co_return fail("send picture: " + st.error());
    co_return Status{};
  }
  auto exec = co_await asio::this_coro::executor;
  auto capture = co_await start_live_capture(desktop_, exec, start.fps, start.quality, start.monitor);
  if (!capture) co_return capture.failure();
  capture_.emplace(std::move(*capture));
  // Told only after the worker has started, so a failed start does not count as a running capture.
  contract_->capture_started(Clock::now());
  co_return Status{};
}

// Input is redirected even when no capture is live, so that pointer positions follow the new
// monitor. If input is not open yet, it takes the contract's current monitor when it opens.
net::awaitable<Status> ServeSession::switch_monitor(const contract::StartPictures& start) {
  if (input_) input_->set_monitor(start.monitor);
  if (!capture_) co_return Status{};
  // The old worker is stopped and its handle dropped before the new one is started, so two
  // captures are not held at once.
  stop(*capture_);
  capture_.reset();
  co_return co_await start_pictures(start);
}

InputState& ServeSession::input() {
  if (!input_) {
    input_ = desktop_.open_input();
    // Covers monitor switches made before the first input, which switch_monitor could not pass on.
    input_->set_monitor(contract_->current_monitor());
  }
  return *input_;
}

// Input is released and capture stopped before the close is awaited, so a slow or dead connection
// cannot leave keys held down or the screen being captured.
net::awaitable<Status> ServeSession::finish(const std::string& reason) {
  if (input_) input_->release_all();
  if (capture_) stop(*capture_);
  if (indicator_) close_indicator(*indicator_);
  log_line(reason);
  // The session has ended either way; a close the relay no longer hears changes nothing.
  (void)co_await ws_->close(1000, "stop");
  co_return Status{};
}

}  // namespace

// The parameters are taken by value and the session is a local of this coroutine, so everything it
// refers to lives until run completes.
net::awaitable<Status> serve_session(ServeArgs args, Desktop desktop, ServeTimings timings) {
  ServeSession session(std::move(args), std::move(desktop), timings);
  co_return co_await session.run();
}

Status run_serve(const std::string& url, const std::string& grant,
                 const std::optional<std::string>& jpeg, ConsentMode consent) {
  ServeArgs args{url, grant, jpeg, consent};
  // The lambda hands serve_session its own copy of the arguments, so the session does not depend
  // on the references passed to run_serve.
  return net::run_on_runtime<void>([&]() { return serve_session(args, Desktop::real()); });
}

}  // namespace ra
