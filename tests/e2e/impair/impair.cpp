// A user-space bad network for the end-to-end tests: bridges two interfaces at layer 2 and
// impairs the IPv4 UDP frames that cross (and TCP with tcp=1), each direction on its own (see
// impairment.hpp).
//
// Usage: impair IFACE_A IFACE_B [--seed N] [key=value ...]
//   keys: loss, reorder, duplicate (probabilities); delay, jitter (ms); rate (bytes/s, 0 is no
//   cap), burst, queue (bytes); tcp (1 impairs TCP too, 0 lets it pass); a bare key sets both
//   directions, "ab.key" only frames from IFACE_A to IFACE_B and "ba.key" the others.
//   Direction ab draws from seed 2N, ba from 2N+1.
// Prints "ready" once both interfaces are bound, then answers each line on stdin with one line:
//   set key=value ...    change settings             -> ok | error REASON
//   cut [MS]             drop all IP for MS ms, or until restored -> ok
//   restore              end a cut                   -> ok
//   stats                -> ok {"ab":{counters},"ba":{counters}}; "largest" is the Ethernet
//                           length of the longest frame that arrived that way
// It ends when stdin closes.
//
// The frames carry the kernel's virtio-net header, so frames that the sender left to offloads
// (a partial checksum, a 64 KiB TCP segment) cross with that work still marked as pending and
// are finished on the far side, as a kernel bridge passes them on. The rate cap counts those 10
// header bytes too. Such a segment is lost or delayed whole, unlike on a wire: where that
// matters, turn the senders' segmentation offloads off ("largest" in the stats tells).
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "impairment.hpp"

namespace {

using impair::Clock;
using impair::Link;
using impair::Time;

// struct virtio_net_hdr, whose header does not compile as C++ (a member is named `class`).
constexpr std::size_t header = 10;
constexpr std::size_t max_frame = 1 << 17;
// Frames read from one interface before the other side and stdin get their turn.
constexpr int batch = 64;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "impair: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A raw socket that sees every frame arriving on `name` and sends frames out of it.
int open_port(const char* name) {
  unsigned index = if_nametoindex(name);
  if (index == 0) fail(std::string("no interface ") + name);
  // Protocol 0 receives nothing until the bind below names the interface, so no frame of
  // another interface slips in first.
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("packet socket");
  int on = 1;
  if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) fail("virtio-net header");
  // A bigger buffer rides out bursts while the loop is busy; without the privilege for it the
  // default still works.
  int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(index);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  // Frames for the far side carry its address, not ours.
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = static_cast<int>(index);
  promiscuous.mr_type = PACKET_MR_PROMISC;
  if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous) != 0) {
    fail("promiscuous mode");
  }
  return fd;
}

// One direction of the bridge.
struct Way {
  Link link;
  std::size_t largest = 0;
};

std::string counters_json(const Way& way) {
  const impair::Counters& c = way.link.counters();
  return "{\"sent\":" + std::to_string(c.sent) + ",\"lost\":" + std::to_string(c.lost) +
         ",\"overflow\":" + std::to_string(c.overflow) + ",\"cut\":" + std::to_string(c.cut) +
         ",\"duplicated\":" + std::to_string(c.duplicated) + ",\"held\":" + std::to_string(c.held) +
         ",\"largest\":" + std::to_string(way.largest) + "}";
}

std::string answer(std::string_view line, Time now, std::array<Way, 2>& ways) {
  std::string_view verb = line.substr(0, line.find(' '));
  std::string_view rest = line.substr(verb.size());
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (verb == "set") {
    impair::Settings ab = ways[0].link.settings();
    impair::Settings ba = ways[1].link.settings();
    if (auto error = impair::apply_words(rest, ab, ba)) return "error " + *error;
    ways[0].link.set(ab);
    ways[1].link.set(ba);
    return "ok";
  }
  if (verb == "cut") {
    Time until = Time::max();
    if (!rest.empty()) {
      unsigned long ms = 0;
      auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
      if (error != std::errc() || end != rest.data() + rest.size()) {
        return "error cut takes a time in ms";
      }
      until = now + std::chrono::milliseconds(ms);
    }
    for (Way& way : ways) way.link.cut(now, until);
    return "ok";
  }
  if (verb == "restore" && rest.empty()) {
    for (Way& way : ways) way.link.restore();
    return "ok";
  }
  if (verb == "stats" && rest.empty()) {
    return "ok {\"ab\":" + counters_json(ways[0]) + ",\"ba\":" + counters_json(ways[1]) + "}";
  }
  return "error unknown command";
}

// Reads what stdin has and answers every complete line; false once stdin has ended.
bool read_commands(std::string& pending, std::array<Way, 2>& ways) {
  char chunk[4096];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  pending.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    say(answer(std::string_view(pending).substr(0, end), Clock::now(), ways));
    pending.erase(0, end + 1);
  }
  return true;
}

void receive(int fd, const char* name, Way& way) {
  static std::array<std::uint8_t, max_frame> buffer;
  for (int i = 0; i < batch; ++i) {
    sockaddr_ll from{};
    socklen_t size = sizeof from;
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      fail(std::string("receive on ") + name);
    }
    auto length = static_cast<std::size_t>(n);
    // What this namespace's own stack sends out shows up here too; it is not ours to bridge.
    if (from.sll_pkttype == PACKET_OUTGOING || length < header || length > buffer.size()) {
      continue;
    }
    way.largest = std::max(way.largest, length - header);
    impair::Frame frame(buffer.begin(), buffer.begin() + n);
    impair::Kind kind = impair::classify(std::span(frame).subspan(header));
    way.link.offer(Clock::now(), std::move(frame), kind);
  }
}

timespec until_next(const std::array<Way, 2>& ways) {
  std::optional<Time> next;
  for (const Way& way : ways) {
    if (auto due = way.link.next_due()) next = std::min(next.value_or(Time::max()), *due);
  }
  if (!next) return {-1, 0};
  auto wait = std::max(Clock::duration::zero(), *next - Clock::now());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {seconds.count(), static_cast<long>((wait - seconds).count())};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: impair IFACE_A IFACE_B [--seed N] [key=value ...]\n", stderr);
    return 2;
  }
  std::uint64_t seed = 1;
  std::string words;
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      std::string_view text = argv[++i];
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
      if (error != std::errc() || end != text.data() + text.size()) {
        std::fputs("impair: --seed takes a number\n", stderr);
        return 2;
      }
    } else {
      words += std::string(arg) + " ";
    }
  }
  impair::Settings ab;
  impair::Settings ba;
  if (auto error = impair::apply_words(words, ab, ba)) {
    std::fprintf(stderr, "impair: %s\n", error->c_str());
    return 2;
  }
  std::array<Way, 2> ways{Way{Link(seed * 2, ab)}, Way{Link(seed * 2 + 1, ba)}};
  std::array<const char*, 2> names{argv[1], argv[2]};
  std::array<int, 2> ports{open_port(names[0]), open_port(names[1])};
  say("ready");

  std::string pending;
  for (;;) {
    std::array<pollfd, 3> watch{
        {{ports[0], POLLIN, 0}, {ports[1], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
    timespec wait = until_next(ways);
    if (ppoll(watch.data(), watch.size(), wait.tv_sec < 0 ? nullptr : &wait, nullptr) < 0 &&
        errno != EINTR) {
      fail("poll");
    }
    for (int side = 0; side < 2; ++side) {
      if (watch[side].revents) receive(ports[side], names[side], ways[side]);
    }
    if (watch[2].revents && !read_commands(pending, ways)) return 0;
    for (int side = 0; side < 2; ++side) {
      for (const impair::Frame& frame : ways[side].link.take_due(Clock::now())) {
        // A frame the far interface cannot take now is lost, as on a congested wire.
        send(ports[1 - side], frame.data(), frame.size(), 0);
      }
    }
  }
}
