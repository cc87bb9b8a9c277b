#pragma once

#include <memory>

#include "net/asio.hpp"

namespace ra::net {

// The requests to end that reach a console program: Ctrl+C and SIGTERM on Linux; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. While an Interrupts exists they no
// longer end the process at once: the session that owns it hears them and ends in order.
// Before and after, the process ends on them as it always does. One at a time per process.
class Interrupts {
 public:
  explicit Interrupts(executor exec);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // True once a request has come, and at once for every wait after that: a request heard by a
  // wait that lost its round is not lost. A wait cancelled before any request gives false. A
  // request that came while nobody waited is kept for the next wait.
  awaitable<bool> requested();

 private:
  class Watch;  // the operating system's side
  std::unique_ptr<Watch> watch_;
  bool requested_ = false;
};

// Gives `fired` once a request has come; a cancelled wait gives the empty Event.
template <class Event>
awaitable<Event> wait_interrupt(Interrupts& interrupts, Event fired) {
  // Awaited into a local: g++ 12 miscompiles a co_await inside the condition.
  bool requested = co_await interrupts.requested();
  if (!requested) co_return Event{};
  co_return fired;
}

}  // namespace ra::net
