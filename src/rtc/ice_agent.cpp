/*
 * Runs ICE connectivity checks without sockets or a clock of its own: callers pass in datagrams
 * and the current time and collect results from queues. Local bases and remote candidates are
 * crossed into pairs_; handle_timeout sends checks on them, handle_stun answers the peer's checks
 * and matches replies to ours by transaction id, and update_selection moves succeeded pairs to
 * nominated and selected. Checks, triggers and the selection hold indices into pairs_, so that
 * vector only grows and is never reordered. After each input the owner drains the poll methods and
 * calls handle_timeout again by deadline().
 */
#include "rtc/ice_agent.hpp"

#include <algorithm>
#include <utility>

#include "rtc/random.hpp"

namespace ra::rtc {
namespace {

// Spaces out new checks only; retransmissions and consent checks go out regardless of it.
constexpr Duration kPace = milliseconds(50);
constexpr Duration kFirstRetransmit = milliseconds(250);
constexpr Duration kMaxRetransmit = seconds(3);
// Counts the first send. With the intervals above, copies leave at 0, 250, 750, 1750, 3750, 6750
// and 9750 ms, and the check is given up at 12750 ms.
constexpr int kMaxSends = 7;
constexpr Duration kConsentInterval = milliseconds(2500);
constexpr Duration kDisconnectedAfter = seconds(5);
// Counted from the last sign of life, like the limit above, so failure follows 25 s after
// disconnection, not 30.
constexpr Duration kFailedAfter = seconds(30);
// Bounds on what a peer can make us remember.
constexpr std::size_t kMaxRemotes = 64;
constexpr std::size_t kMaxPairs = 256;

}  // namespace

IceAgent::IceAgent(IceRole role, std::string local_ufrag, std::string local_pwd,
                   std::uint64_t tie_breaker)
    : role_(role),
      local_ufrag_(std::move(local_ufrag)),
      local_pwd_(std::move(local_pwd)),
      tie_breaker_(tie_breaker),
      jitter_(static_cast<std::uint32_t>(tie_breaker | 1)) {}

// Until this is called the agent starts no paced checks. It can already answer the peer's
// requests, and the checks those trigger wait in the queue.
void IceAgent::set_remote_credentials(std::string ufrag, std::string pwd) {
  remote_ufrag_ = std::move(ufrag);
  remote_pwd_ = std::move(pwd);
}

void IceAgent::add_local_candidate(const Candidate& candidate) {
  // Server-reflexive candidates share their host base: checks leave from the base, so they add
  // no pairs of their own.
  for (LocalBase& l : locals_) {
    if (l.address == candidate.base) {
      l.priority = std::max(l.priority, candidate.priority);
      return;
    }
  }
  locals_.push_back({candidate.base, candidate.priority});
  pair_up();
}

void IceAgent::add_remote_candidate(const Candidate& candidate) {
  if (candidate.transport != "udp" || candidate.component != 1) return;
  for (Candidate& r : remotes_) {
    if (r.address == candidate.address) {
      // A candidate learnt from a check and then signalled keeps the signalled identity.
      if (r.type == CandidateType::prflx) r = candidate;
      return;
    }
  }
  // Past the limit, new candidates are dropped silently; known ones were handled above.
  if (remotes_.size() >= kMaxRemotes) return;
  remotes_.push_back(candidate);
  // Crosses all locals with all remotes again; add_pair returns existing pairs unchanged, so
  // repeating this is harmless.
  pair_up();
}

// g is the controlling side's priority and d the controlled side's, so both ends rank a pair alike
// from the same two numbers. With g = 10 and d = 7 each gets (7 << 32) + 20 + 1. It is computed on
// demand because a role switch changes the result.
std::uint64_t IceAgent::pair_priority(const Pair& pair) const {
  std::uint64_t g = role_ == IceRole::controlling ? pair.local_priority : pair.remote_priority;
  std::uint64_t d = role_ == IceRole::controlling ? pair.remote_priority : pair.local_priority;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

std::optional<std::size_t> IceAgent::find_pair(const Endpoint& local,
                                               const Endpoint& remote) const {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
  }
  return std::nullopt;
}

// Returns the index of the pair, new or existing; an existing one keeps its priorities. The
// kMaxPairs limit is left to the callers.
std::size_t IceAgent::add_pair(const LocalBase& local, const Endpoint& remote,
                               std::uint32_t remote_priority) {
  if (auto found = find_pair(local.address, remote)) return *found;
  pairs_.push_back(Pair{local.address, remote, local.priority, remote_priority});
  return pairs_.size() - 1;
}

void IceAgent::pair_up() {
  for (const LocalBase& l : locals_) {
    for (const Candidate& r : remotes_) {
      if (l.address.address.is_v4() != r.address.address.is_v4()) continue;
      if (pairs_.size() >= kMaxPairs) return;
      add_pair(l, r.address, r.priority);
    }
  }
}

void IceAgent::handle_stun(Instant now, const Endpoint& local, const Endpoint& remote,
                           ByteView bytes) {
  auto m = parse_stun(bytes);
  if (!m || m->method != kStunBinding) return;
  // Binding indications match neither branch and get no answer.
  if (m->message_class == StunClass::request) {
    handle_request(now, local, remote, bytes, *m);
  } else if (m->message_class == StunClass::success || m->message_class == StunClass::error) {
    handle_response(now, local, remote, bytes, *m);
  }
}

void IceAgent::respond(const Endpoint& local, const Endpoint& remote, const StunMessage& request,
                       std::optional<std::uint16_t> error) {
  StunWriter w(error ? StunClass::error : StunClass::success, kStunBinding, request.transaction_id);
  // Tells the peer which address its request appeared to come from.
  w.add_xor_mapped_address(remote);
  std::optional<std::string_view> key = local_pwd_;
  if (error) {
    w.add_error_code(*error, *error == 487   ? "Role Conflict"
                             : *error == 401 ? "Unauthorized"
                                             : "Bad Request");
    // Only a request we could authenticate gets an authenticated answer.
    if (*error != 487) key.reset();
  }
  // The answer goes back exactly the way the request came, because the asking side rejects replies
  // from another path.
  transmits_.push_back({local, remote, w.finish(key)});
}

void IceAgent::handle_request(Instant now, const Endpoint& local, const Endpoint& remote,
                              ByteView bytes, const StunMessage& m) {
  auto base = std::find_if(locals_.begin(), locals_.end(),
                           [&](const LocalBase& l) { return l.address == local; });
  // Requests to an address we did not offer, or without a fingerprint, are dropped with no reply
  // at all.
  if (base == locals_.end() || !m.has_fingerprint) return;
  if (!m.username || !m.integrity_at || !m.priority) return respond(local, remote, m, 400);
  // The sender puts the receiver's fragment first: if ours is "abcd" and the peer's "wxyz", we
  // expect "abcd:wxyz". Including the colon keeps "abcde:wxyz" from matching.
  if (!m.username->starts_with(local_ufrag_ + ":") || !verify_integrity(bytes, m, local_pwd_)) {
    return respond(local, remote, m, 401);
  }
  // Set only once integrity has been verified. peer_checked_ stays set, so the report is raised a
  // single time.
  if (!peer_checked_) {
    peer_checked_ = true;
    peer_check_unreported_ = true;
  }

  // Role conflicts (RFC 8445 section 7.3.1.1): the larger tie-breaker keeps controlling.
  if (role_ == IceRole::controlling && m.ice_controlling) {
    // With our tie-breaker 9 and the peer's 5, we refuse here and the peer must switch; with 5
    // against 9 we yield and answer the request normally. When both claim to be controlled, the
    // comparison below is mirrored: 9 takes over control, 5 refuses.
    if (tie_breaker_ >= *m.ice_controlling) return respond(local, remote, m, 487);
    switch_role(IceRole::controlled);
  } else if (role_ == IceRole::controlled && m.ice_controlled) {
    if (tie_breaker_ < *m.ice_controlled) return respond(local, remote, m, 487);
    switch_role(IceRole::controlling);
  }

  respond(local, remote, m, std::nullopt);

  auto known = std::find_if(remotes_.begin(), remotes_.end(),
                            [&](const Candidate& r) { return r.address == remote; });
  // The priority in the request describes a peer-reflexive candidate, so it counts only for an
  // address we did not know; a known candidate keeps its own.
  std::uint32_t remote_priority = *m.priority;
  if (known == remotes_.end()) {
    if (remotes_.size() >= kMaxRemotes) return;
    Candidate prflx;
    prflx.type = CandidateType::prflx;
    prflx.address = remote;
    prflx.base = remote;
    prflx.priority = *m.priority;
    prflx.foundation = "prflx" + std::to_string(++prflx_count_);
    remotes_.push_back(prflx);
  } else {
    remote_priority = known->priority;
  }
  // At the limit, a pair that already exists may still proceed.
  if (!find_pair(local, remote) && pairs_.size() >= kMaxPairs) return;
  std::size_t p = add_pair(*base, remote, remote_priority);
  if (state_ == IceState::fresh) set_state(IceState::checking);
  alive(now, p);

  // Taken only after add_pair, whose push_back may move the elements.
  Pair& pair = pairs_[p];
  // The nomination may arrive before our own check on the pair has succeeded; it is then
  // remembered and applied by handle_response.
  if (role_ == IceRole::controlled && m.use_candidate) {
    if (pair.state == PairState::succeeded) {
      pair.nominated = true;
      update_selection(now);
    } else {
      pair.nominate_on_success = true;
    }
  }
  // A failed pair gets another try, since the peer's check just got through. A pair in progress
  // already has a check out, and a succeeded one needs none.
  if (pair.state == PairState::waiting || pair.state == PairState::failed) trigger(p, false);
}

void IceAgent::handle_response(Instant now, const Endpoint& local, const Endpoint& remote,
                               ByteView bytes, const StunMessage& m) {
  auto it = std::find_if(checks_.begin(), checks_.end(),
                         [&](const Check& c) { return c.id == m.transaction_id; });
  // Late duplicates no longer find their check. A reply that fails integrity leaves the check
  // outstanding, so a genuine one can still complete it.
  if (it == checks_.end() || !verify_integrity(bytes, m, remote_pwd_)) return;
  // Copied because the erase invalidates the iterator and the fields are needed below.
  Check check = *it;
  checks_.erase(it);
  Pair& pair = pairs_[check.pair];

  if (m.message_class == StunClass::error) {
    if (m.error_code == 487) {
      // A check sent before an earlier switch only needs repeating in the current role.
      if (role_ == check.claimed_role) {
        // If two checks sent as controlling are both refused, the first reply makes us controlled.
        // The second finds the role already changed; switching again would undo it.
        switch_role(role_ == IceRole::controlling ? IceRole::controlled : IceRole::controlling);
      }
      trigger(check.pair, false);
    } else if (!check.consent && pair.state != PairState::succeeded) {
      pair.state = PairState::failed;
    }
    return;
  }
  // Responses must come back the way the check went (RFC 8445 section 7.2.5.2.1).
  if (remote != pair.remote || local != pair.local) {
    if (!check.consent && pair.state != PairState::succeeded) pair.state = PairState::failed;
    return;
  }
  pair.state = PairState::succeeded;
  // All copies of a check share one transaction id, so after a resend the reply could belong to
  // any of them and the time would be ambiguous.
  if (check.sent == 1) round_trip_ = now - check.first_sent;
  alive(now, check.pair);
  if ((role_ == IceRole::controlled && pair.nominate_on_success) ||
      (role_ == IceRole::controlling && check.nominating)) {
    pair.nominated = true;
  }
  // On the controlling side this also starts the nomination once a first pair has succeeded.
  update_selection(now);
}

void IceAgent::note_traffic(Instant now, const Endpoint& local, const Endpoint& remote) {
  if (auto p = find_pair(local, remote)) alive(now, *p);
}

// Only life on the selected pair ends a disconnection; a failed agent is not revived here.
void IceAgent::alive(Instant now, std::size_t pair) {
  pairs_[pair].alive = now;
  if (state_ == IceState::disconnected && selected_ == pair) set_state(IceState::connected);
}

// Queues at most one entry per pair: a repeat merges its nominating flag and keeps its place. New
// nominating entries go to the front.
void IceAgent::trigger(std::size_t pair, bool nominating) {
  pairs_[pair].state = PairState::waiting;
  for (Trigger& t : triggered_) {
    if (t.pair == pair) {
      t.nominating = t.nominating || nominating;
      return;
    }
  }
  if (nominating) {
    triggered_.push_front({pair, true});
  } else {
    triggered_.push_back({pair, false});
  }
}

// The selected pair and the pairs' nominated flags stay as they are, so an established route
// survives the switch.
void IceAgent::switch_role(IceRole role) {
  role_ = role;
  // A role change reorders the pairs; the new controlling side nominates from scratch.
  for (Check& c : checks_) c.nominating = false;
  for (Trigger& t : triggered_) t.nominating = false;
}

void IceAgent::send_check(Instant now, std::size_t p, bool nominating, bool consent) {
  Pair& pair = pairs_[p];
  TransactionId id;
  random_bytes(id);
  StunWriter w(StunClass::request, kStunBinding, id);
  w.add_username(remote_ufrag_ + ":" + local_ufrag_);
  // The priority our candidate would have if the peer learnt it from this check: the top byte
  // becomes 110, the type preference for peer-reflexive candidates, and the rest stays. For
  // example, 0x7E00FFFF becomes 0x6E00FFFF.
  w.add_priority((110u << 24) | (pair.local_priority & 0x00FFFFFF));
  if (role_ == IceRole::controlling) {
    w.add_ice_controlling(tie_breaker_);
    if (nominating) w.add_use_candidate();
  } else {
    w.add_ice_controlled(tie_breaker_);
  }
  Bytes bytes = w.finish(remote_pwd_);
  transmits_.push_back({pair.local, pair.remote, bytes});
  // A consent check runs on the selected pair and must not take it out of the succeeded state.
  if (!consent) pair.state = PairState::in_progress;
  // Consent checks are not retransmitted: the next one follows soon, and silence is judged
  // from the pair's last sign of life.
  Duration interval = consent ? kDisconnectedAfter : kFirstRetransmit;
  // The bytes are kept so that resends are identical. For a consent check, next is merely when it
  // is discarded, 5 s from now.
  checks_.push_back(
      {id, p, nominating, consent, role_, std::move(bytes), 1, interval, now + interval, now});
  if (state_ == IceState::fresh) set_state(IceState::checking);
}

void IceAgent::update_selection(Instant now) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& p = pairs_[i];
    if (p.state != PairState::succeeded || !p.nominated) continue;
    if (!best || pair_priority(p) > pair_priority(pairs_[*best])) best = i;
  }
  // With no nominated pair left, the previous selection stands.
  if (best && best != selected_) {
    selected_ = best;
    // Started with the first selection only; changing pairs later keeps the running schedule.
    if (!next_consent_) next_consent_ = now + kConsentInterval;
    set_state(IceState::connected);
  }
  // Nominates the best pair that has succeeded so far, without waiting for the others, and one at
  // a time: a nominating check or trigger still pending holds back another.
  if (role_ == IceRole::controlling && !selected_) {
    bool nominating =
        std::any_of(checks_.begin(), checks_.end(), [](const Check& c) { return c.nominating; }) ||
        std::any_of(triggered_.begin(), triggered_.end(),
                    [](const Trigger& t) { return t.nominating; });
    std::optional<std::size_t> valid;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (pairs_[i].state != PairState::succeeded) continue;
      if (!valid || pair_priority(pairs_[i]) > pair_priority(pairs_[*valid])) valid = i;
    }
    if (valid && !nominating) trigger(*valid, true);
  }
}

void IceAgent::set_state(IceState state) {
  if (state_ == state) return;
  state_ = state;
  state_changes_.push_back(state);
}

void IceAgent::handle_timeout(Instant now) {
  for (std::size_t i = 0; i < checks_.size();) {
    Check& c = checks_[i];
    if (now < c.next) {
      ++i;
      continue;
    }
    if (c.consent || c.sent >= kMaxSends) {
      Pair& pair = pairs_[c.pair];
      // The pair may meanwhile have succeeded or been queued again, and this old check must not
      // override that.
      if (!c.consent && pair.state == PairState::in_progress) pair.state = PairState::failed;
      checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    transmits_.push_back({pairs_[c.pair].local, pairs_[c.pair].remote, c.bytes});
    ++c.sent;
    c.interval = std::min(c.interval * 2, kMaxRetransmit);
    c.next = now + c.interval;
    ++i;
  }

  // An unset next_pace_ means nothing was sent recently, so a check may leave at once.
  if (!remote_ufrag_.empty() && (!next_pace_ || now >= *next_pace_)) {
    std::optional<Trigger> next;
    if (!triggered_.empty()) {
      next = triggered_.front();
      triggered_.pop_front();
    } else {
      // With no triggers queued, the waiting pair of highest priority goes next.
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state != PairState::waiting) continue;
        if (!next || pair_priority(pairs_[i]) > pair_priority(pairs_[next->pair])) {
          next = Trigger{i, false};
        }
      }
    }
    if (next) {
      send_check(now, next->pair, next->nominating, false);
      next_pace_ = now + kPace;
    } else {
      next_pace_.reset();
    }
  }

  if (selected_ && next_consent_ && now >= *next_consent_) {
    send_check(now, *selected_, false, true);
    // RFC 7675 asks for jitter so that checks of many sessions do not line up.
    auto spread = std::uniform_int_distribution<int>(-500, 500)(jitter_);
    // The next consent check comes 2000 to 3000 ms from now.
    next_consent_ = now + kConsentInterval + milliseconds(spread);
  }

  // Moves at most one state per call. After 40 s of silence a connected agent first becomes
  // disconnected; deadline() is then already past, and the next call makes it failed.
  if (selected_) {
    Duration silence = now - pairs_[*selected_].alive;
    if (state_ == IceState::connected && silence >= kDisconnectedAfter) {
      set_state(IceState::disconnected);
    } else if (state_ == IceState::disconnected && silence >= kFailedAfter) {
      set_state(IceState::failed);
    }
  }
}

std::optional<IceTransmit> IceAgent::poll_transmit() {
  // After failure nothing more is sent, even if datagrams are still queued.
  if (state_ == IceState::failed || transmits_.empty()) return std::nullopt;
  IceTransmit t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

std::optional<IceState> IceAgent::poll_state_change() {
  if (state_changes_.empty()) return std::nullopt;
  IceState s = state_changes_.front();
  state_changes_.pop_front();
  return s;
}

bool IceAgent::poll_first_peer_check() {
  return std::exchange(peer_check_unreported_, false);
}

std::optional<Instant> IceAgent::deadline() const {
  if (state_ == IceState::failed) return std::nullopt;
  std::optional<Instant> soonest;
  auto consider = [&soonest](Instant t) {
    if (!soonest || t < *soonest) soonest = t;
  };
  for (const Check& c : checks_) consider(c.next);
  bool waiting = !triggered_.empty() ||
                 std::any_of(pairs_.begin(), pairs_.end(),
                             [](const Pair& p) { return p.state == PairState::waiting; });
  // Instant{} asks for an immediate wake-up when no pacing is running. Without remote credentials
  // the waiting pairs are left out, since handle_timeout would send nothing and the owner would
  // spin.
  if (waiting && !remote_ufrag_.empty()) consider(next_pace_.value_or(Instant{}));
  if (selected_) {
    if (next_consent_) consider(*next_consent_);
    Instant alive = pairs_[*selected_].alive;
    if (state_ == IceState::connected) consider(alive + kDisconnectedAfter);
    if (state_ == IceState::disconnected) consider(alive + kFailedAfter);
  }
  return soonest;
}

std::optional<IceRoute> IceAgent::route() const {
  if (state_ == IceState::failed) return std::nullopt;
  std::optional<std::size_t> best = selected_;
  if (!best) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (pairs_[i].state != PairState::succeeded) continue;
      if (!best || pair_priority(pairs_[i]) > pair_priority(pairs_[*best])) best = i;
    }
  }
  if (!best) return std::nullopt;
  return IceRoute{pairs_[*best].local, pairs_[*best].remote};
}

bool IceAgent::knows_pair(const Endpoint& local, const Endpoint& remote) const {
  return find_pair(local, remote).has_value();
}

}  // namespace ra::rtc
