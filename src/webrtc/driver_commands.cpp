#include <limits>

#include "util/log.hpp"
#include "webrtc/driver.hpp"
#include "webrtc/remote_candidate.hpp"

namespace ra::webrtc {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The flush writes to the session channel of the driver's stack.
class StackSink final : public ChunkSink {
 public:
  explicit StackSink(PeerDriver& driver) : driver_(driver) {}

  bool channel_known() override {
    auto id = driver_.channel().id;
    return id && driver_.stack().channel(*id);
  }
  rtc::Result<rtc::WriteOutcome> write(Chunk chunk) override {
    return driver_.stack().channel_write(driver_.now(), *driver_.channel().id, true, chunk);
  }
  net::awaitable<Status> accepted() override { return driver_.drain(); }

 private:
  PeerDriver& driver_;
};

}  // namespace

net::awaitable<Status> PeerDriver::on_command(PeerCommand command) {
  if (auto* json = std::get_if<PeerCommand::SendJson>(&command.value)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(json->text.data());
    co_return queue_message(ChunkKind::Json, {bytes, json->text.size()});
  }
  if (auto* picture = std::get_if<PeerCommand::SendPicture>(&command.value)) {
    co_return queue_message(ChunkKind::Picture, picture->frame);
  }
  if (auto* signal = std::get_if<PeerCommand::Signal>(&command.value)) {
    co_return co_await on_signal(signal->candidate);
  }
  co_return co_await close();
}

Status PeerDriver::queue_message(ChunkKind kind, std::span<const std::uint8_t> bytes) {
  auto chunks = channel().encoder.encode(kind, bytes);
  if (auto* error = std::get_if<ChunkError>(&chunks)) {
    return fail(std::string(kind == ChunkKind::Json ? "chunk JSON: " : "chunk picture: ") +
                error->text);
  }
  // Written by the flushes of the next passes, once the channel is open.
  channel().queue.push(kind, std::move(std::get<ChunkList>(chunks)));
  return {};
}

net::awaitable<Status> PeerDriver::on_signal(const std::string& text) {
  std::optional<rtc::Candidate> remote;
  std::visit(Overload{
                 [](const SignalIgnored&) {},
                 [](const SignalMdns&) { log_line("ignoring mDNS ICE candidate"); },
                 [](const SignalInvalid& invalid) {
                   log_line("ignoring remote candidate: " + invalid.error);
                 },
                 [&](const SignalCandidate& c) { remote = c.candidate; },
             },
             read_signal(text));
  if (!remote) co_return Status{};
  stack().add_remote_candidate(*remote);
  // The relay forwards only from peers with a permission, and only of its own family.
  if (peer_.allocation && remote->address.address.is_v4() == relayed_->address.is_v4()) {
    co_await turn::ensure_peer(*peer_.allocation, to_udp(remote->address));
    co_return co_await feed_backlog();
  }
  co_return Status{};
}

net::awaitable<Status> PeerDriver::flush_pass(std::size_t limit) {
  more_to_write_ = false;
  SessionChannel& c = channel();
  if (!c.open || c.queue.empty()) co_return Status{};
  StackSink sink(*this);
  auto end = co_await flush(c.queue, sink, limit);
  if (!end) co_return end.failure();
  if (*end == FlushEnd::ChannelGone) c.open = false;
  more_to_write_ = *end == FlushEnd::Limit;
  co_return Status{};
}

// The session's last words to the viewer (its stop message) are JSON queued behind
// pictures that may take seconds to write. Pictures no longer matter: they are dropped and
// the JSON is written, with datagrams and timers still served so that SCTP can take it,
// until the viewer closes the channel or the linger runs out. Data the stack has accepted
// may still be in its send buffer, so the task lingers even when nothing is queued.
net::awaitable<Status> PeerDriver::close() {
  closing_ = true;
  ended_ = true;
  if (auto drained = co_await drain(); !drained) co_return drained;
  SessionChannel& c = channel();
  c.queue.drop_pictures();
  const Instant until = peer_.clock->now() + kCloseLinger;
  while (c.open && peer_.clock->now() < until) {
    if (auto flushed = co_await flush_pass(std::numeric_limits<std::size_t>::max()); !flushed) {
      co_return flushed;
    }
    if (!c.open) break;
    WaitSources linger = sources(false);
    linger.timer = std::min(timer_, until);
    auto woke = co_await wait_next(linger);
    for (Wakeup& w : woke) {
      if (auto handled = co_await on_network(w); !handled) co_return handled;
    }
    if (auto drained = co_await drain(); !drained) co_return drained;
  }
  co_return Status{};
}

}  // namespace ra::webrtc
