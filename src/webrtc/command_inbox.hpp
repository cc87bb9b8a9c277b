#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "net/asio.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::webrtc {

// Takes the session's commands off their channel as they arrive, so that the peer's wait
// for the next event can be cancelled without touching the channel.
//
// Boost 1.81's channel leaves a buffered channel refusing try_send (and making async_send
// wait for a receiver) once a pending receive has been cancelled, until the next receive
// starts. The peer cancels its wait for commands whenever another source wins, and the
// session hands commands over without waiting; receiving from one long-lived operation
// keeps the two apart.
class CommandInbox {
 public:
  explicit CommandInbox(std::shared_ptr<PeerCommands> commands);
  ~CommandInbox();
  CommandInbox(const CommandInbox&) = delete;
  CommandInbox& operator=(const CommandInbox&) = delete;

  // A command is waiting, or the session has dropped its end.
  bool ready() const;
  // Returns once ready() holds, or when the wait is cancelled.
  net::awaitable<void> wait();
  // The oldest command; none once the channel has ended and everything was taken.
  std::optional<PeerCommand> take();

  // What the inbox shares with its receiving task, which may outlive it briefly.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ra::webrtc
