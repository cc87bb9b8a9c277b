#include "rtc/sctp.hpp"

#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>

namespace ra::rtc {
namespace {

constexpr std::uint16_t kStreams = 1024;
constexpr std::uint32_t kMtu = 1172;
// usrsctp has no "next timer" query, so its timers are driven by a tick: a fast one while
// anything may be due soon (data in flight, or packets either way in the last moments, which
// start the 20 ms delayed acknowledgement), a slow one otherwise. An idle association keeps
// only its heartbeat, about 30 s away, and a still screen must not wake the agent a hundred
// times a second for it; a stream reset that goes unanswered is resent up to a tick late.
constexpr Duration kTick = milliseconds(10);
constexpr Duration kIdleTick = seconds(1);
constexpr Duration kBusyAfterTraffic = milliseconds(50);
constexpr milliseconds kLongestStep{std::numeric_limits<std::int32_t>::max()};
constexpr std::uint32_t kInitialWindow = 10;
constexpr std::uint32_t kShortestRto = 200;
constexpr std::uint32_t kLongestRto = 1000;
constexpr std::uint32_t kRetransmissions = 60;
// The most data in flight, what usrsctp holds back included, on a path of the least round
// trip: what this rate (100 Mbit/s) fills, but never less than the least window. On a short
// path slow start otherwise grows the window far past what the viewer's socket buffer holds
// (Chromium's about 50 packets): the first picture at 1920x1080 left in bursts of hundreds of
// packets, the viewer's kernel dropped about 200 of them in every session, and the picture
// waited for their retransmission.
constexpr std::size_t kLeastWindow = 48 * 1024;
constexpr double kWindowBytesPerSecond = 12.5e6;
// What we announce as a=max-message-size; larger messages are dropped unread.
constexpr std::size_t kMaxMessage = 262144;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::set<Sctp*>& registry() {
  static std::set<Sctp*> live;
  return live;
}

// Runs inside usrsctp calls with its locks held: only queue the packet.
int on_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
  std::lock_guard lock(registry_mutex());
  auto* sctp = static_cast<Sctp*>(address);
  if (registry().count(sctp)) sctp->queue_packet(buffer, length);
  return 0;
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init_nothreads(0, on_output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_sendspace(1 << 20);
    usrsctp_sysctl_set_sctp_recvspace(1 << 20);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_rto_min_default(kShortestRto);
    usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
    // A path that comes back after a cut carries data again at the next retransmission, so
    // the backed-off timeout is kept short: with 10 s, pictures resumed up to 10 s after the
    // network did. The retransmission limits are raised to match, so that a cut the ICE
    // consent still tolerates (30 s) does not end the association first: the association
    // has one path, and ICE, not SCTP, decides when it is dead.
    usrsctp_sysctl_set_sctp_rto_max_default(kLongestRto);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(kRetransmissions);
    usrsctp_sysctl_set_sctp_path_rtx_max_default(kRetransmissions);
    usrsctp_sysctl_set_sctp_max_retran_chunk(kRetransmissions);
    // After an idle spell usrsctp cut the window to what is in flight plus its burst limit, so
    // every picture after a pause started over in slow start: on a 100 ms path a picture of
    // 30 packets took four round trips. The burst limit now counts packets per send call
    // only, and the first window is ten packets as TCP's (RFC 6928; usrsctp caps it at the
    // burst limit) rather than three, which halves the round trips of the first picture.
    usrsctp_sysctl_set_sctp_use_cwnd_based_maxburst(0);
    usrsctp_sysctl_set_sctp_max_burst_default(kInitialWindow);
    usrsctp_sysctl_set_sctp_initial_cwnd(kInitialWindow);
  });
}

// usrsctp's timers are process-wide and advanced by elapsed time. Every association's owner
// calls this with its own clock; on one time line the timers advance once, and a clock that
// starts over (a new virtual time line in tests) only resets the reference.
//
// Only the timers run on this clock. usrsctp stamps what it sends and receives with the wall
// clock (gettimeofday), and its interface has no way to hand it another: round-trip times and
// with them the retransmission timeout (sctp_calculate_rto), which chunks an expired
// retransmission timer resends (only those sent longer ago than the smoothed round trip and its
// variation, sctp_mark_all_for_resend), PR-SCTP lifetimes, and whether a heartbeat is due. So
// the instants given here must move with the real clock wherever SCTP recovers from loss; the
// agent's do.
void advance_timers(Instant now) {
  static std::optional<Instant> last;
  milliseconds elapsed{0};
  {
    std::lock_guard lock(registry_mutex());
    if (!last || now < *last) {
      last = now;
      return;
    }
    elapsed = std::chrono::duration_cast<milliseconds>(now - *last);
    *last += elapsed;
  }
  // usrsctp compares its 32-bit tick count with a timer's expiry by serial arithmetic, so after
  // a longer gap (weeks without an association, or a jump between time lines in tests) due
  // timers would look far off. None is set that far ahead, so the longest safe step fires them.
  elapsed = std::min(elapsed, kLongestStep);
  if (elapsed.count() > 0) usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed.count()));
}

std::uint16_t net16(std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::uint16_t out;
  std::memcpy(&out, b, 2);
  return out;
}

std::uint32_t net32(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::uint32_t out;
  std::memcpy(&out, b, 4);
  return out;
}

std::uint32_t host32(std::uint32_t v) {
  std::uint8_t b[4];
  std::memcpy(b, &v, 4);
  return read_u32(b);
}

template <class T>
bool set_option(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}

sockaddr_conn conn_address(void* self, std::uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = net16(port);
  a.sconn_addr = self;
  return a;
}

}  // namespace

Sctp::Sctp() {
  init_once();
  {
    std::lock_guard lock(registry_mutex());
    registry().insert(this);
  }
  usrsctp_register_address(this);
}

Sctp::~Sctp() {
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(this);
  }
  if (socket_) usrsctp_close(socket_);
  usrsctp_deregister_address(this);
}

void Sctp::queue_packet(const void* data, std::size_t length) {
  auto* p = static_cast<const std::uint8_t*>(data);
  packets_.emplace_back(p, p + length);
}

Status Sctp::connect(Instant now, std::uint16_t local_port, std::uint16_t remote_port,
                     std::optional<Duration> round_trip) {
  // Timers started by the connect count from this instant, not from the last association's.
  advance_timers(now);
  socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!socket_) return fail("SCTP socket: " + std::string(std::strerror(errno)));
  usrsctp_set_non_blocking(socket_, 1);

  linger no_linger{1, 0};
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_FUTURE_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  // Until data measures the path, a lost INIT or COOKIE-ECHO waits for the initial timeout:
  // a second unless ICE has measured the round trip. Taken as a first sample, that round trip
  // gives three times itself (RFC 6298), within the usual bounds.
  sctp_rtoinfo rto{};
  rto.srto_initial = kLongestRto;
  if (round_trip) {
    auto first = std::chrono::duration_cast<milliseconds>(*round_trip * 3).count();
    rto.srto_initial =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(first, kShortestRto, kLongestRto));
  }
  sctp_paddrparams path{};
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = kMtu;
  int on = 1;
  bool ok = set_option(socket_, SOL_SOCKET, SO_LINGER, no_linger) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, on) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_INITMSG, init) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_RTOINFO, rto) &&
            set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_FUTURE_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    ok = ok && set_option(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  if (!ok) return fail("SCTP socket options: " + std::string(std::strerror(errno)));

  sockaddr_conn local = conn_address(this, local_port);
  if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return fail("SCTP bind: " + std::string(std::strerror(errno)));
  }
  sockaddr_conn remote = conn_address(this, remote_port);
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
      errno != EINPROGRESS) {
    return fail("SCTP connect: " + std::string(std::strerror(errno)));
  }
  connected_ = true;
  probe_ = TailProbe(round_trip);
  cover_.start(round_trip);
  now_ = now;
  last_traffic_ = now;
  read_all();
  schedule();
  return {};
}

void Sctp::handle_packet(Instant now, ByteView packet) {
  if (!connected_) return;
  if (now > now_) now_ = now;
  advance_timers(now_);
  last_traffic_ = now_;
  probe_.on_received(now_, packet);
  CopyLosses::Seen copies = copy_losses_.on_received(packet);
  cover_.on_copies(now_, copies.copies, copies.lost, probe_.smoothed_round_trip(),
                   probe_.least_round_trip());
  held_.on_packet(packet);
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
  read_all();
  schedule();
}

void Sctp::handle_timeout(Instant now) {
  if (!connected_ || !next_tick_ || now < *next_tick_) return;
  advance(now);
}

void Sctp::advance(Instant now) {
  if (!connected_) return;
  if (now > now_) now_ = now;
  advance_timers(now_);
  read_all();
  probe_tail();
  schedule();
}

void Sctp::probe_tail() {
  auto due = probe_.deadline();
  if (!due || now_ < *due || !data_in_flight()) return;
  std::lock_guard lock(registry_mutex());
  for (Bytes& p : probe_.take()) ours_.push_back(std::move(p));
}

std::optional<std::uint32_t> Sctp::unacked_chunks() const {
  sctp_status status{};
  socklen_t length = sizeof status;
  if (usrsctp_getsockopt(socket_, IPPROTO_SCTP, SCTP_STATUS, &status, &length) != 0) {
    return std::nullopt;
  }
  return status.sstat_unackdata;
}

bool Sctp::data_in_flight() const {
  // Before the association exists there is no status, and the handshake has timers of its own.
  auto unacked = unacked_chunks();
  return !unacked || *unacked > 0;
}

void Sctp::schedule() {
  {
    std::lock_guard lock(registry_mutex());
    if (!packets_.empty() || !ours_.empty()) last_traffic_ = now_;
  }
  bool in_flight = data_in_flight();
  bool busy = !established_ || now_ - last_traffic_ < kBusyAfterTraffic || in_flight;
  next_tick_ = now_ + (busy ? kTick : kIdleTick);
  if (auto probe = probe_.deadline(); probe && in_flight) {
    next_tick_ = std::min(*next_tick_, std::max(*probe, now_));
  }
}

std::optional<Instant> Sctp::deadline() const {
  if (lost_) return std::nullopt;
  return next_tick_;
}

void Sctp::read_all() {
  std::uint8_t buf[65536];
  while (socket_) {
    sctp_rcvinfo info{};
    socklen_t info_length = sizeof info;
    unsigned int info_type = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t from_length = sizeof from;
    ssize_t n = usrsctp_recvv(socket_, buf, sizeof buf, reinterpret_cast<sockaddr*>(&from),
                              &from_length, &info, &info_length, &info_type, &flags);
    if (n <= 0) return;
    if (flags & MSG_NOTIFICATION) {
      notification_.insert(notification_.end(), buf, buf + n);
      if (flags & MSG_EOR) {
        handle_notification(notification_);
        notification_.clear();
      }
      continue;
    }
    if (partial_.size() + static_cast<std::size_t>(n) > kMaxMessage) {
      partial_too_big_ = true;
      partial_.clear();
    } else if (!partial_too_big_) {
      partial_.insert(partial_.end(), buf, buf + n);
    }
    if (flags & MSG_EOR) {
      if (!partial_too_big_) {
        messages_.push_back({info.rcv_sid, host32(info.rcv_ppid), std::move(partial_)});
      }
      partial_.clear();
      partial_too_big_ = false;
    }
  }
}

void Sctp::handle_notification(const Bytes& bytes) {
  sctp_notification n{};
  if (bytes.size() < sizeof n.sn_header) return;
  std::memcpy(&n, bytes.data(), std::min(bytes.size(), sizeof n));
  if (n.sn_header.sn_type == SCTP_ASSOC_CHANGE) {
    switch (n.sn_assoc_change.sac_state) {
      case SCTP_COMM_UP:
        established_ = true;
        break;
      case SCTP_COMM_LOST:
      case SCTP_SHUTDOWN_COMP:
      case SCTP_CANT_STR_ASSOC:
        lost_ = true;
        break;
      default:
        break;
    }
  } else if (n.sn_header.sn_type == SCTP_SENDER_DRY_EVENT) {
    unsent_ = 0;
  } else if (n.sn_header.sn_type == SCTP_STREAM_RESET_EVENT) {
    std::uint16_t flags = n.sn_strreset_event.strreset_flags;
    if (flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) return;
    std::size_t header = offsetof(sctp_stream_reset_event, strreset_stream_list);
    std::size_t length = std::min<std::size_t>(n.sn_strreset_event.strreset_length, bytes.size());
    for (std::size_t at = header; at + 2 <= length; at += 2) {
      std::uint16_t stream;
      std::memcpy(&stream, bytes.data() + at, 2);
      if (flags & SCTP_STREAM_RESET_INCOMING_SSN) incoming_resets_.push_back(stream);
      if (flags & SCTP_STREAM_RESET_OUTGOING_SSN) outgoing_resets_.push_back(stream);
    }
  }
}

Result<SctpSend> Sctp::send(std::uint16_t stream, std::uint32_t ppid, ByteView bytes,
                            const SctpSendOptions& options) {
  if (!established_ || lost_) return fail("SCTP association is not established");
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_ppid = net32(ppid);
  // The I-bit (RFC 7053) on each message's last chunk: the peer acknowledges it at once rather
  // than after its delayed-acknowledgement timer (200 ms in browsers). Otherwise a message that
  // ends on an odd packet while the window is full, as the first picture does in slow start,
  // waits that long for the acknowledgement that lets the rest go.
  spa.sendv_sndinfo.snd_flags =
      SCTP_EOR | SCTP_SACK_IMMEDIATELY | (options.ordered ? 0 : SCTP_UNORDERED);
  spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
  switch (options.limit) {
    case SctpSendOptions::Limit::retransmits:
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
      spa.sendv_prinfo.pr_value = options.limit_value;
      break;
    case SctpSendOptions::Limit::lifetime_ms:
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
      spa.sendv_prinfo.pr_value = options.limit_value;
      break;
    case SctpSendOptions::Limit::none:
      // Reliable, but said as "retransmit without end": usrsctp 0.9.5 handles an
      // acknowledgement without gaps on a fast path that leaves the retransmission timer
      // running from when data first went out, even as the acknowledgements advance, unless
      // some message in flight has a limit. While pictures kept the association busy for
      // longer than the timeout (200 ms), the timer expired every time, resent nothing and
      // cut the window to one packet: on a 100 ms path a picture of 200 KiB took 2 s. With a
      // limit on every message the full path runs, which restarts the timer as the
      // acknowledgements advance. The count is never reached (usrsctp keeps 16 bits of it),
      // and nothing about it goes on the wire.
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
      spa.sendv_prinfo.pr_value = std::numeric_limits<std::uint32_t>::max();
      break;
  }
  ssize_t n = usrsctp_sendv(socket_, bytes.data(), bytes.size(), nullptr, 0, &spa, sizeof spa,
                            SCTP_SENDV_SPA, 0);
  int error = errno;
  if (n >= 0) unsent_ += bytes.size();
  read_all();
  schedule();
  if (n >= 0) return SctpSend::accepted;
  if (error == EWOULDBLOCK || error == EAGAIN) return SctpSend::refused;
  return fail("SCTP send: " + std::string(std::strerror(error)));
}

bool Sctp::room_to_send() const {
  auto least = probe_.least_round_trip();
  if (!least) return true;
  double seconds_of_path = std::chrono::duration<double>(*least).count();
  auto window = std::max(kLeastWindow,
                         static_cast<std::size_t>(seconds_of_path * kWindowBytesPerSecond));
  // Data held back by usrsctp's own window counts too: released as that window grows in slow
  // start, it would leave in one burst.
  auto unacked = unacked_chunks();
  // Copies take room in the receiver's socket buffer as much as the data.
  std::size_t copies = cover_.covering(now_) ? 2 : 1;
  return !unacked || std::size_t{*unacked} * kMtu * copies + unsent_ < window;
}

Status Sctp::reset_stream(std::uint16_t stream) {
  if (!established_ || lost_) return {};
  std::vector<std::uint8_t> buf(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
  auto* reset = reinterpret_cast<sctp_reset_streams*>(buf.data());
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = 1;
  reset->srs_stream_list[0] = stream;
  if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset,
                         static_cast<socklen_t>(buf.size())) != 0) {
    return fail("SCTP stream reset: " + std::string(std::strerror(errno)));
  }
  read_all();
  schedule();
  return {};
}

std::optional<Bytes> Sctp::poll_packet() {
  std::lock_guard lock(registry_mutex());
  if (!ours_.empty()) {
    Bytes p = std::move(ours_.front());
    ours_.pop_front();
    return p;
  }
  if (packets_.empty()) return std::nullopt;
  Bytes p = std::move(packets_.front());
  packets_.pop_front();
  TailProbe::Sent sent = probe_.on_sent(now_, p);
  unsent_ -= std::min(unsent_, sent.fresh_bytes);
  cover_.on_sent(now_, sent.fresh_chunks, sent.resent_chunks, probe_.smoothed_round_trip(),
                 probe_.least_round_trip());
  // Resends too: one lost again would wait for the retransmission timeout.
  if (sent.data_chunks > 0 && cover_.covering(now_)) {
    copy_losses_.on_copied(p);
    ours_.push_back(p);
  }
  return p;
}

std::optional<SctpMessage> Sctp::poll_message() {
  if (messages_.empty()) return std::nullopt;
  SctpMessage m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

std::optional<std::uint16_t> Sctp::poll_incoming_reset() {
  if (incoming_resets_.empty()) return std::nullopt;
  std::uint16_t s = incoming_resets_.front();
  incoming_resets_.pop_front();
  return s;
}

std::optional<std::uint16_t> Sctp::poll_outgoing_reset() {
  if (outgoing_resets_.empty()) return std::nullopt;
  std::uint16_t s = outgoing_resets_.front();
  outgoing_resets_.pop_front();
  return s;
}

}  // namespace ra::rtc
