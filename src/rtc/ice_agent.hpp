#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rtc/candidate.hpp"
#include "rtc/stun.hpp"
#include "rtc/time.hpp"

namespace ra::rtc {

enum class IceRole { controlling, controlled };
enum class IceState { fresh, checking, connected, disconnected, failed };

struct IceTransmit {
  Endpoint source;
  Endpoint destination;
  Bytes bytes;
};

// Where application data goes: the local address to send from and the peer's address.
struct IceRoute {
  Endpoint local;
  Endpoint remote;
};

// An ICE agent for one data stream with one component (RFC 8445), with consent freshness
// (RFC 7675). It answers and sends connectivity checks; the owner moves the datagrams.
class IceAgent {
 public:
  IceAgent(IceRole role, std::string local_ufrag, std::string local_pwd, std::uint64_t tie_breaker);

  const std::string& local_ufrag() const { return local_ufrag_; }
  const std::string& local_pwd() const { return local_pwd_; }
  IceRole role() const { return role_; }
  IceState state() const { return state_; }

  // The side that makes the offer controls; a later conflict may still swap the roles.
  void set_role(IceRole role) { switch_role(role); }
  void set_remote_credentials(std::string ufrag, std::string pwd);
  void add_local_candidate(const Candidate& candidate);
  void add_remote_candidate(const Candidate& candidate);

  // A STUN datagram that arrived at `local` from `remote`.
  void handle_stun(Instant now, const Endpoint& local, const Endpoint& remote, ByteView bytes);
  // Other authenticated traffic on a pair (DTLS) also shows the peer is there.
  void note_traffic(Instant now, const Endpoint& local, const Endpoint& remote);
  void handle_timeout(Instant now);

  std::optional<IceTransmit> poll_transmit();
  std::optional<IceState> poll_state_change();
  // True once, after the first check the peer made with our credentials: it has applied our
  // session description by then (the password is nowhere else).
  bool poll_first_peer_check();
  std::optional<Instant> deadline() const;
  // The round trip of the latest check answered without being sent twice (Karn's rule).
  std::optional<Duration> round_trip() const { return round_trip_; }

  // The selected pair, else the best pair that has answered a check.
  std::optional<IceRoute> route() const;
  // True for a pair we have checked or been checked on: only those may carry other traffic.
  bool knows_pair(const Endpoint& local, const Endpoint& remote) const;

 private:
  enum class PairState { waiting, in_progress, succeeded, failed };

  struct LocalBase {
    Endpoint address;
    std::uint32_t priority;
  };

  struct Pair {
    Endpoint local;
    Endpoint remote;
    std::uint32_t local_priority;
    std::uint32_t remote_priority;
    PairState state = PairState::waiting;
    bool nominated = false;
    bool nominate_on_success = false;
    Instant alive{};
  };

  struct Check {
    TransactionId id;
    std::size_t pair;
    bool nominating;
    bool consent;
    IceRole claimed_role;
    Bytes bytes;
    int sent = 1;
    Duration interval;
    Instant next;
    Instant first_sent;
  };

  struct Trigger {
    std::size_t pair;
    bool nominating;
  };

  std::uint64_t pair_priority(const Pair& pair) const;
  std::optional<std::size_t> find_pair(const Endpoint& local, const Endpoint& remote) const;
  std::size_t add_pair(const LocalBase& local, const Endpoint& remote,
                       std::uint32_t remote_priority);
  void pair_up();
  void handle_request(Instant now, const Endpoint& local, const Endpoint& remote, ByteView bytes,
                      const StunMessage& m);
  void handle_response(Instant now, const Endpoint& local, const Endpoint& remote, ByteView bytes,
                       const StunMessage& m);
  void respond(const Endpoint& local, const Endpoint& remote, const StunMessage& request,
               std::optional<std::uint16_t> error);
  void send_check(Instant now, std::size_t pair, bool nominating, bool consent);
  void trigger(std::size_t pair, bool nominating);
  void switch_role(IceRole role);
  void update_selection(Instant now);
  void set_state(IceState state);
  void alive(Instant now, std::size_t pair);

  IceRole role_;
  std::string local_ufrag_, local_pwd_;
  std::string remote_ufrag_, remote_pwd_;
  std::uint64_t tie_breaker_;
  IceState state_ = IceState::fresh;

  std::vector<LocalBase> locals_;
  std::vector<Candidate> remotes_;
  std::vector<Pair> pairs_;
  std::vector<Check> checks_;
  std::deque<Trigger> triggered_;
  std::optional<std::size_t> selected_;
  std::optional<Instant> next_pace_;
  std::optional<Instant> next_consent_;
  std::deque<IceTransmit> transmits_;
  std::deque<IceState> state_changes_;
  std::minstd_rand jitter_;
  unsigned prflx_count_ = 0;
  bool peer_checked_ = false;
  bool peer_check_unreported_ = false;
  std::optional<Duration> round_trip_;
};

}  // namespace ra::rtc
