/*
 * A detached task moves commands from the channel into a queue, and the owner waits for ready()
 * and takes them from the front. Both sides hold the shared state, so it outlives whichever
 * finishes first.
 */
#include "webrtc/command_inbox.hpp"

namespace ra::webrtc {

namespace asio = net::asio;

struct CommandInbox::Shared {
  explicit Shared(const net::executor& exec) : bell(exec, asio::steady_timer::time_point::max()) {}

  std::deque<PeerCommand> queue;
  bool ended = false;
  // Never expires; cancelling it wakes the waiter.
  asio::steady_timer bell;
  // Lives as long as the receiving task, whose cancellation slot it provides.
  asio::cancellation_signal stop;
};

namespace {

net::awaitable<void> receive_all(std::shared_ptr<CommandInbox::Shared> shared,
                                 std::shared_ptr<PeerCommands> commands) {
  while (true) {
    auto [ec, command] = co_await commands->async_receive(net::use_tuple);
    if (ec) {
      // Commands already queued stay available; take() returns them before it reports none.
      shared->ended = true;
      shared->bell.cancel();
      co_return;
    }
    shared->queue.push_back(std::move(command));
    // The push comes first, so that the woken waiter finds the command.
    shared->bell.cancel();
  }
}

}  // namespace

CommandInbox::CommandInbox(std::shared_ptr<PeerCommands> commands)
    : shared_(std::make_shared<Shared>(commands->get_executor())) {
  auto receive = receive_all(shared_, commands);
  asio::co_spawn(commands->get_executor(), std::move(receive),
                 asio::bind_cancellation_slot(shared_->stop.slot(), asio::detached));
}

CommandInbox::~CommandInbox() {
  shared_->stop.emit(asio::cancellation_type::terminal);
}

bool CommandInbox::ready() const {
  return !shared_->queue.empty() || shared_->ended;
}

net::awaitable<void> CommandInbox::wait() {
  // A ring with nobody waiting is not remembered, so the state is checked before each wait.
  while (!ready()) {
    co_await shared_->bell.async_wait(net::use_tuple);
    // The wait ends with an error for a ring and a cancellation alike; only this state tells them
    // apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

std::optional<PeerCommand> CommandInbox::take() {
  if (shared_->queue.empty()) return std::nullopt;
  PeerCommand command = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return command;
}

}  // namespace ra::webrtc
