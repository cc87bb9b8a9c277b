#pragma once

#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "rtc/stack.hpp"

namespace ra::rtc::testing {

// Stacks joined by a seeded network that drops, delays and reorders datagrams. Time is
// virtual and moves straight to the next thing that happens, unless the network runs on the
// real clock: usrsctp reads the wall clock by itself (for round-trip times, and for which
// chunks a retransmission timeout resends), so a test that leans on SCTP recovering from loss
// only holds where both clocks agree.
class Network {
 public:
  struct Options {
    double loss = 0;
    Duration delay = milliseconds(10);
    Duration jitter = milliseconds(0);
    unsigned seed = 1;
    bool real_time = false;
  };

  explicit Network(Options options)
      : now(options.real_time ? std::chrono::steady_clock::now() : Instant{} + seconds(1000)),
        options_(options),
        random_(options.seed) {}

  Instant now;
  // Set to false to cut a stack off (its datagrams vanish both ways).
  std::map<const Stack*, bool> reachable;
  // Sees each datagram as it reaches its destination (at `now`); true loses it there.
  std::function<bool(const Transmit&)> drop = [](const Transmit&) { return false; };

  // Datagrams for `address` go to `stack`.
  void attach(const Endpoint& address, Stack& stack) {
    owners_[address] = &stack;
    reachable[&stack] = true;
  }

  // Events each stack reported, in order.
  std::map<const Stack*, std::vector<Event>> events;
  std::map<const Stack*, std::string> errors;
  std::vector<Transmit> sent;

  // Moves time forward until `done` holds or `limit` has passed; true when `done` held.
  bool run_until(const std::function<bool()>& done, Duration limit) {
    Instant end = now + limit;
    while (true) {
      drain();
      if (done()) return true;
      Instant next = end;
      for (auto& [stack, deadline] : deadlines_) next = std::min(next, deadline);
      for (const Flight& f : flights_) next = std::min(next, f.at);
      if (next >= end) {
        wait_until(end);
        return done();
      }
      wait_until(next);
      deliver();
      for (auto& [stack, deadline] : deadlines_) {
        if (deadline <= now) note(*stack, stack->handle_timeout(now));
      }
    }
  }

  void run_for(Duration d) {
    run_until([] { return false; }, d);
  }

  void drain() {
    for (bool more = true; more;) {
      more = false;
      for (auto& [address, stack] : owners_) {
        (void)address;
        while (true) {
          auto out = stack->poll_output();
          if (!out) {
            // A failed stack asks for nothing more.
            note(*stack, Status(fail(out.error())));
            deadlines_.erase(stack);
            break;
          }
          if (auto* at = std::get_if<Instant>(&*out)) {
            deadlines_[stack] = *at;
            break;
          }
          more = true;
          if (auto* e = std::get_if<Event>(&*out)) events[stack].push_back(std::move(*e));
          if (auto* t = std::get_if<Transmit>(&*out)) send(*stack, std::move(*t));
        }
      }
    }
  }

 private:
  struct Flight {
    Instant at;
    Transmit transmit;
  };

  // On the real clock there is nothing to await but the time itself.
  void wait_until(Instant at) {
    if (!options_.real_time) {
      now = std::max(now, at);
      return;
    }
    std::this_thread::sleep_until(at);
    now = std::max(now, std::chrono::steady_clock::now());
  }

  void note(const Stack& stack, const Status& s) {
    if (!s && errors[&stack].empty()) errors[&stack] = s.error();
  }

  void send(const Stack& from, Transmit t) {
    sent.push_back(t);
    if (!reachable[&from]) return;
    if (std::uniform_real_distribution<double>(0, 1)(random_) < options_.loss) return;
    auto jitter = options_.jitter.count() ? std::uniform_int_distribution<Duration::rep>(
                                                0, options_.jitter.count())(random_)
                                          : 0;
    flights_.push_back({now + options_.delay + Duration(jitter), std::move(t)});
  }

  void deliver() {
    std::vector<Flight> due;
    for (auto it = flights_.begin(); it != flights_.end();) {
      if (it->at <= now) {
        due.push_back(std::move(*it));
        it = flights_.erase(it);
      } else {
        ++it;
      }
    }
    for (Flight& f : due) {
      auto owner = owners_.find(f.transmit.destination);
      if (owner == owners_.end() || !reachable[owner->second]) continue;
      if (drop(f.transmit)) continue;
      auto kind = classify_datagram(f.transmit.bytes);
      if (!kind) continue;
      Receive r{f.transmit.source, f.transmit.destination, *kind, f.transmit.bytes};
      note(*owner->second, owner->second->handle_receive(now, r));
    }
  }

  Options options_;
  std::mt19937 random_;
  std::map<Endpoint, Stack*> owners_;
  std::map<Stack*, Instant> deadlines_;
  std::vector<Flight> flights_;
};

}  // namespace ra::rtc::testing
