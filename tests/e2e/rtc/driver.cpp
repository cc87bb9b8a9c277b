// Drives one stack over a real UDP socket for the browser interop test. It answers the offer
// it reads on stdin, takes trickled candidates, echoes every binary message of the session
// channel, and reports what happens on stdout, one line each. For throughput runs the page
// may send the text "count N" (the next N binary messages are counted, not echoed, and
// answered with the text "counted <bytes>") or "send N SIZE" (N binary messages of SIZE).
//   in:  "offer <sdp>", "candidate <line>"            (values percent-encoded)
//   out: "answer <sdp>", "connected", "ice <state>", "open <id> <label>", "close <id>",
//        "error <text>"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>

#include "rtc/stack.hpp"

namespace {

using namespace ra::rtc;

// Turns each "%XX" back into one byte, so "%0A" becomes a newline. A '%' with fewer than two
// characters after it is copied as it stands, and a '+' is not turned into a space.
std::string percent_decode(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Escapes every byte but letters, digits and "-._~", so a multi-line SDP stays on one output line:
// "\r\n" becomes "%0D%0A". The loop variable is unsigned because isalnum needs a non-negative
// value and c >> 4 must stay within 0 to 15.
std::string percent_encode(const std::string& in) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// endl flushes as well, so a reader on a pipe gets each line at once and not when a buffer fills.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// The address bytes are copied as they are, since both sides hold them in network order; only the
// port is converted.
Endpoint to_endpoint(const sockaddr_in& a) {
  std::array<std::uint8_t, 4> ip;
  std::memcpy(ip.data(), &a.sin_addr, 4);
  return {Address::v4(ip), ntohs(a.sin_port)};
}

// The reverse of to_endpoint. It copies four bytes, so the endpoint has to be an IPv4 one.
sockaddr_in to_sockaddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, e.address.data(), 4);
  a.sin_port = htons(e.port);
  return a;
}

// The words follow the enumerators except for fresh, which is reported as "new", a reserved word
// in C++. The "?" is reached only by a value outside the listed states.
const char* state_name(IceState s) {
  switch (s) {
    case IceState::fresh:
      return "new";
    case IceState::checking:
      return "checking";
    case IceState::connected:
      return "connected";
    case IceState::disconnected:
      return "disconnected";
    case IceState::failed:
      return "failed";
  }
  return "?";
}

}  // namespace

// Each turn of the main loop writes queued messages, waits, takes one datagram and one block of
// stdin, runs a due timeout and then drains the stack. The exit status is 2 for a bad start, 1
// when the stack or poll fails, and 0 when stdin ends.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <IPv4 address to bind>\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Bursts of a fast sender overflow the default receive buffer; every drop costs SCTP a
  // retransmission, some a timeout.
  int buffer = 4 << 20;
  // The results are not checked: the system may grant less than the 4 MiB asked for, and the
  // driver then runs with that.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_in bind_to{};
  // The port stays 0, so the system picks a free one; getsockname below reads it back for the host
  // candidate.
  bind_to.sin_family = AF_INET;
  inet_pton(AF_INET, argv[1], &bind_to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0) {
    std::perror("bind");
    return 2;
  }
  socklen_t len = sizeof bind_to;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bind_to), &len);
  const Endpoint local = to_endpoint(bind_to);

  auto clock = [] { return std::chrono::steady_clock::now(); };
  Stack stack(clock());
  stack.add_local_candidate(*make_host_candidate(local, "udp"));

  // Id of the one channel that is echoed; empty before it opens and again after it closes.
  std::optional<std::uint16_t> session;
  // Messages waiting for the channel: binary flag and bytes.
  std::deque<std::pair<bool, Bytes>> echo;
  // Binary messages still to be counted, and the bytes counted since the last "count" command.
  std::size_t to_count = 0, counted = 0;
  auto text = [](const std::string& s) { return std::make_pair(false, Bytes(s.begin(), s.end())); };
  // When the stack next wants handle_timeout; drain sets it anew each time it finishes.
  Instant timer = clock();
  std::string input;

  // Carries out what the stack has to say until it hands back an Instant, which means that nothing
  // is left before that time. False means the stack failed and the driver must end.
  auto drain = [&]() -> bool {
    while (true) {
      auto out = stack.poll_output();
      if (!out) {
        say("error " + out.error());
        return false;
      }
      if (auto* at = std::get_if<Instant>(&*out)) {
        timer = *at;
        return true;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        sockaddr_in to = to_sockaddr(t->destination);
        sendto(fd, t->bytes.data(), t->bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
        continue;
      }
      // Instant and Transmit have been dealt with above, so an Event is left. It holds one
      // alternative, so at most one of the following branches applies.
      const Event& e = std::get<Event>(*out);
      if (std::holds_alternative<Connected>(e)) say("connected");
      if (auto* s = std::get_if<IceStateChanged>(&e))
        say(std::string("ice ") + state_name(s->state));
      if (auto* o = std::get_if<ChannelOpen>(&e)) {
        auto config = stack.channel(o->id);
        bool usable = o->label == "veskos-remote" && config && config->reliable && config->ordered;
        say("open " + std::to_string(o->id) + " " + o->label);
        // The first suitable channel becomes the session and is greeted. Another one opened
        // meanwhile is reported on stdout, but its data is ignored.
        if (usable && !session) {
          session = o->id;
          std::string hello = "stack-hello";
          echo.emplace_back(true, Bytes(hello.begin(), hello.end()));
        }
      }
      if (auto* d = std::get_if<ChannelData>(&e)) {
        if (!session || d->id != *session) continue;
        // With "count 3" and messages of 10, 20 and 30 bytes, to_count falls from 3 to 0 and
        // "counted 60" is queued behind any echoes still waiting.
        if (d->binary && to_count > 0) {
          counted += d->bytes.size();
          if (--to_count == 0) echo.push_back(text("counted " + std::to_string(counted)));
        } else if (d->binary) {
          echo.emplace_back(true, d->bytes);
        } else {
          std::string command(d->bytes.begin(), d->bytes.end());
          unsigned long n = 0, size = 0;
          // "count 0" leaves counting off: nothing is answered and the next binary message is
          // echoed.
          if (std::sscanf(command.c_str(), "count %lu", &n) == 1) {
            to_count = n;
            counted = 0;
          } else if (std::sscanf(command.c_str(), "send %lu %lu", &n, &size) == 2) {
            // All n messages are put in the queue at once, so the driver holds about n times SIZE
            // bytes until the channel takes them.
            for (unsigned long i = 0; i < n; ++i) echo.emplace_back(true, Bytes(size, 0x5a));
          }
        }
      }
      if (auto* c = std::get_if<ChannelClose>(&e)) {
        say("close " + std::to_string(c->id));
        // What is still queued was meant for the closed channel and must not go out on a later
        // one.
        if (session && c->id == *session) {
          session.reset();
          echo.clear();
        }
      }
    }
  };

  while (true) {
    while (session && !echo.empty()) {
      auto r = stack.channel_write(clock(), *session, echo.front().first, echo.front().second);
      if (!r) {
        say("error " + r.error());
        return 1;
      }
      // A refused message stays at the front and is tried again on the next turn, after the stack
      // has seen more input.
      if (*r == WriteOutcome::refused) break;
      // The message has to go before drain runs: a close event in there clears the queue, and
      // pop_front on an empty deque is undefined.
      echo.pop_front();
      if (!drain()) return 1;
    }
    // An overdue timer gives 0 and one 2500 ms away gives 1000, so the loop turns at least about
    // once a second.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timer - clock()).count();
    pollfd fds[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
    if (ready < 0) return 1;
    if (fds[1].revents & POLLIN) {
      std::uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0) {
        ByteView bytes(buf, static_cast<std::size_t>(n));
        auto kind = classify_datagram(bytes);
        // Datagrams that fit no known kind are dropped silently. An error from handle_receive is
        // reported, but unlike one from drain it does not end the driver.
        if (kind) {
          auto s = stack.handle_receive(clock(), {to_endpoint(from), local, *kind, bytes});
          if (!s) say("error " + s.error());
        }
      }
    }
    // A closed pipe may show up as POLLHUP alone; read then returns 0 and the driver ends
    // normally.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[65536];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      // A block may end in the middle of a line; the rest stays in input until its newline
      // arrives.
      input.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        std::size_t space = line.find(' ');
        // Without a space, substr takes the whole line as the verb and the value is empty.
        std::string verb = line.substr(0, space);
        std::string value =
            space == std::string::npos ? "" : percent_decode(line.substr(space + 1));
        if (verb == "offer") {
          // A bad offer is reported and skipped, and the lines after it are still handled.
          auto offer = parse_offer(value);
          if (!offer) {
            say("error offer: " + offer.error());
            continue;
          }
          auto answer = stack.accept_offer(*offer);
          if (!answer) {
            say("error accept: " + answer.error());
            continue;
          }
          say("answer " + percent_encode(answer->to_sdp()));
        } else if (verb == "candidate") {
          auto c = parse_remote_candidate(value);
          // A candidate that cannot be parsed is passed over without an error line.
          if (c) stack.add_remote_candidate(*c);
        }
      }
    }
    if (clock() >= timer) {
      if (auto s = stack.handle_timeout(clock()); !s) say("error " + s.error());
    }
    // Runs on every turn, since any of the steps above may have given the stack packets to send or
    // moved its next deadline.
    if (!drain()) return 1;
  }
}
