#include <csignal>

#include "net/interrupt.hpp"

namespace ra::net {

// Asio's signal set catches the signal on whichever thread the kernel picks (the window and
// capture threads included) and hands it to the runtime through a pipe; it keeps a signal
// that arrives while nobody waits, and puts the default back when it goes.
class Interrupts::Watch {
 public:
  explicit Watch(executor exec) : signals(std::move(exec)) {
    // Should a handler fail to install, that signal simply keeps ending the process at once.
    error_code ignored;
    signals.add(SIGINT, ignored);
    signals.add(SIGTERM, ignored);
  }

  asio::signal_set signals;
};

Interrupts::Interrupts(executor exec) : watch_(std::make_unique<Watch>(std::move(exec))) {}

Interrupts::~Interrupts() = default;

awaitable<bool> Interrupts::requested() {
  if (!requested_) {
    auto [ec, number] = co_await watch_->signals.async_wait(use_tuple);
    requested_ = !ec;
  }
  co_return requested_;
}

}  // namespace ra::net
