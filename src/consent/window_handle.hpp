#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "consent/window.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra {

// How long a session waits for one of its windows to come up.
inline constexpr std::chrono::steady_clock::duration window_open_limit = std::chrono::seconds(5);

// The window side's way into a session channel. Once the session has let go of the
// channel, whatever the window still sends is dropped.
template <class... Message>
class Mailbox {
 public:
  explicit Mailbox(net::concurrent_channel<Message...>& channel) : channel_(&channel) {}

  // Not try_send: after a session's wait on the channel was cancelled (it lost a select
  // round), Asio 1.81 refuses try_send on a buffered channel until the next wait begins,
  // and a Stop, Cancel or Allow must never be lost. A send that cannot complete at once
  // waits for that next receive instead.
  void send(Message... message) {
    std::lock_guard lock(mutex_);
    if (channel_)
      channel_->async_send(net::error_code{}, std::move(message)..., net::asio::detached);
  }

  void detach() {
    std::lock_guard lock(mutex_);
    channel_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::concurrent_channel<Message...>* channel_;
};

// The receiving end of a channel that a window reports on. Whatever the window sends after
// the inbox is gone is dropped.
template <class... Message>
class Inbox {
 public:
  using Channel = net::concurrent_channel<Message...>;

  Inbox(std::unique_ptr<Channel> channel, std::shared_ptr<Mailbox<Message...>> mailbox)
      : channel_(std::move(channel)), mailbox_(std::move(mailbox)) {}
  Inbox(Inbox&&) = default;
  Inbox& operator=(Inbox&& other) {
    release();
    channel_ = std::move(other.channel_);
    mailbox_ = std::move(other.mailbox_);
    return *this;
  }
  ~Inbox() { release(); }

  Channel& channel() { return *channel_; }

 private:
  void release() {
    if (mailbox_) mailbox_->detach();
  }

  std::unique_ptr<Channel> channel_;
  std::shared_ptr<Mailbox<Message...>> mailbox_;
};

// An open window as the session holds it: the slot it posts through and the receiving
// end of the channel the window reports on.
template <class... Message>
class WindowHandle {
 public:
  using Channel = typename Inbox<Message...>::Channel;

  WindowHandle(WindowSystem& system, std::shared_ptr<WindowSlot> slot,
               std::unique_ptr<Channel> channel, std::shared_ptr<Mailbox<Message...>> mailbox)
      : system_(&system), slot_(std::move(slot)), inbox_(std::move(channel), std::move(mailbox)) {}

  Channel& channel() { return inbox_.channel(); }

  // Posts a window message; does nothing once the window is gone.
  void post(unsigned message) const {
    if (slot_ && slot_->window.load()) system_->post(slot_, message);
  }

  bool window_open() const { return slot_ && slot_->window.load() != nullptr; }

 private:
  WindowSystem* system_;
  std::shared_ptr<WindowSlot> slot_;
  Inbox<Message...> inbox_;
};

// The failure texts of one kind of window.
struct OpenMessages {
  std::string thread_failure;  // "start the agent UI thread"
  std::string window_failure;  // "the session indicator could not open"
  std::string too_late;        // "the session indicator did not open within 5 s"
};

// Opens a window and waits at most `limit` for it to come up. A window that shows up
// after the limit is closed again at once.
net::awaitable<Result<std::shared_ptr<WindowSlot>>> open_window(
    WindowSystem& system, WindowSpec layout, std::unique_ptr<WindowProcedure> procedure,
    OpenMessages messages, std::chrono::steady_clock::duration limit);

// Capacity of the channels that carry one message per Stop or Cancel: a window sends at
// most one before it is destroyed, so this never fills in practice.
inline constexpr std::size_t signal_channel_capacity = 8;

}  // namespace ra
