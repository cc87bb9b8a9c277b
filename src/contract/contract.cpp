#include "contract/contract.hpp"

#include <algorithm>
#include <boost/json/value.hpp>
#include <utility>

#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "protocol/welcome.hpp"

namespace ra::contract {

Contract::Contract(Options options, std::string hello_text, Instant start)
    : options_(options),
      hello_text_(std::move(hello_text)),
      clock_(start),
      allowed_(!options.needs_consent) {}

// The flags keep each message to one sending, so a repeated call adds nothing.
Actions Contract::open() {
  open_ = true;
  Actions out;
  if (options_.needs_consent && !told_pending_) {
    out.push_back(TellPending{consent_pending_message().dump()});
    told_pending_ = true;
  }
  if (allowed_ && !hello_sent_) {
    out.push_back(SendHello{hello_text_});
    hello_sent_ = true;
  }
  return out;
}

// Catches up on whatever waited for consent. If the connection is not open yet, the hello is left
// to open(); if no welcome has come, the pictures are left to welcomed().
Actions Contract::allow() {
  if (allowed_) return {};
  allowed_ = true;
  Actions out;
  if (open_ && !hello_sent_) {
    out.push_back(SendHello{hello_text_});
    hello_sent_ = true;
  }
  if (welcome_ && !sharing_) {
    tell_extensions(out);
    sharing_ = true;
    out.push_back(pictures_for(*welcome_));
  }
  return out;
}

Actions Contract::viewer_message(std::string_view text, Instant now) {
  if (!welcome_) return before_welcome(text, now);
  auto json = parse_json(text);
  // After the welcome, unreadable text is dropped even with strict_welcome, and a second welcome
  // is ignored.
  if (!json) return {};
  auto type = message_type(*json);
  if (!type || *type == "welcome") return {};
  return control(*type, *json, text, now);
}

Actions Contract::viewer_message_ahead(std::string_view text, Instant now) {
  auto json = parse_json(text);
  if (!welcome_ || !json || message_type(*json) != "ack") return {};
  return control("ack", *json, text, now);
}

// With strict_welcome, unreadable JSON or a bad welcome fails the session; without it, the first
// is skipped and the second read leniently. A viewer's error fails the session either way.
Actions Contract::before_welcome(std::string_view text, Instant now) {
  auto json = parse_json(text);
  if (!json) {
    if (options_.strict_welcome) return {Fail{"handshake JSON: " + json.error()}};
    return {};
  }
  auto type = message_type(*json);
  if (!type) return {};
  if (*type == "welcome") {
    if (!options_.strict_welcome) return welcomed(read_welcome_lenient(*json));
    auto welcome = read_welcome(*json);
    if (!welcome) return {Fail{"welcome: " + welcome.error()}};
    return welcomed(*welcome);
  }
  if (*type == "error") {
    if (options_.strict_welcome) return {Fail{"viewer refused the session: " + std::string(text)}};
    return {Fail{"viewer: " + viewer_error_text(*json)}};
  }
  // Ping and stop are the only control messages that can pass this early, and only if the option
  // allows it. Input, for one, is dropped.
  bool early = options_.control_before_welcome && (*type == "ping" || *type == "stop");
  if (!early) return {};
  return control(*type, *json, text, now);
}

Actions Contract::welcomed(const Welcome& welcome) {
  welcome_ = welcome;
  Actions out{Welcomed{welcome}};
  // Before the customer allows, the welcome is kept: the pictures start on allow(), and the
  // desktop's layout is not told either.
  if (allowed_) {
    tell_extensions(out);
    sharing_ = true;
    out.push_back(pictures_for(welcome));
  }
  return out;
}

StartPictures Contract::pictures_for(const Welcome& welcome) const {
  return {picture_rate(welcome.fps), jpeg_quality(welcome.quality), current_monitor()};
}

bool Contract::speaks(std::string_view extension) const {
  if (!welcome_) return false;
  const auto& names = welcome_->extensions;
  return std::find(names.begin(), names.end(), extension) != names.end();
}

void Contract::tell_extensions(Actions& out) const {
  if (speaks("monitors")) {
    out.push_back(SendText{monitors_message(monitors_, current_monitor_).dump()});
  }
  if (speaks("control")) out.push_back(SendText{control_message(control_allowed_).dump()});
}

MonitorInfo Contract::current_monitor() const {
  // The list may still be empty, in which case a default MonitorInfo stands in.
  if (current_monitor_ < monitors_.size()) return monitors_[current_monitor_];
  return MonitorInfo{};
}

Actions Contract::set_monitors(std::vector<MonitorInfo> monitors) {
  if (monitors == monitors_) return {};
  monitors_ = std::move(monitors);
  Actions out;
  // A monitor that went away leaves the viewer on the primary one.
  if (current_monitor_ >= monitors_.size() && current_monitor_ != 0) {
    // With index 2 selected and the list cut to two entries, 2 >= 2 brings it back to 0. This
    // precedes the monitors message below, which reports the new index.
    current_monitor_ = 0;
    if (pacer_) pacer_->announce_geometry_again();
    if (welcome_) out.push_back(SwitchMonitor{pictures_for(*welcome_)});
  }
  if (sharing_ && speaks("monitors")) {
    out.push_back(SendText{monitors_message(monitors_, current_monitor_).dump()});
  }
  return out;
}

Actions Contract::on_monitor_request(const boost::json::value& message) {
  if (!speaks("monitors") || !allowed_) return {};
  auto index = monitor_index(message);
  if (!index) return {};
  // Both bounds are checked before the index is narrowed to 32 bits. With two monitors, -1 and 2
  // are refused, while 0 and 1 go on.
  if (*index < 0 || static_cast<std::uint64_t>(*index) >= monitors_.size()) {
    return {SendText{monitor_refused_message(*index).dump()}};
  }
  if (static_cast<std::uint32_t>(*index) == current_monitor_) return {};
  current_monitor_ = static_cast<std::uint32_t>(*index);
  if (pacer_) pacer_->announce_geometry_again();
  // The welcome is sure to be present here, since speaks() is false without one.
  return {SwitchMonitor{pictures_for(*welcome_)}};
}

Actions Contract::set_control(bool allowed) {
  if (allowed == control_allowed_) return {};
  control_allowed_ = allowed;
  Actions out;
  if (!allowed) {
    // Lets the next dropped batch be reported again: on_input gives one InputDropped per pause and
    // then stays silent.
    told_dropped_ = false;
    out.push_back(ReleaseInput{});
  }
  if (sharing_ && speaks("control")) {
    out.push_back(SendText{control_message(allowed).dump()});
  }
  return out;
}

Actions Contract::on_input(std::string_view text) {
  if (!allowed_) return {};
  // Paused by the local person: the whole batch goes, clipboard requests included.
  if (!control_allowed_) {
    if (told_dropped_) return {};
    told_dropped_ = true;
    return {InputDropped{}};
  }
  return {ApplyInput{text}};
}

Actions Contract::control(const std::string& type, const boost::json::value& message,
                          std::string_view text, Instant now) {
  if (type == "ack") {
    // An ack without a readable number, or one arriving while no capture runs, is ignored.
    if (auto seq = ack_seq(message); seq && pacer_) pacer_->acknowledge(*seq, now);
    return {};
  }
  if (type == "ping") return {SendText{pong_reply(ping_at(message)).dump()}};
  if (type == "input") return on_input(text);
  if (type == "monitor") return on_monitor_request(message);
  if (type == "pause") {
    if (pacer_) pacer_->pause();
    return {PauseCapture{}};
  }
  if (type == "resume") {
    if (pacer_) {
      pacer_->resume(now);
      if (options_.restart_stats_on_resume) {
        // The stats window and its deadline restart together, so the next report does not count
        // the paused time.
        pacer_->start_window(now);
        stats_due_ = now + options_.stats_period;
      }
    }
    return {ResumeCapture{}};
  }
  if (type == "stop") return {SendText{stop_message().dump()}, End{"stop from viewer"}};
  if (type == "error") return {Fail{"viewer: " + viewer_error_text(message)}};
  return {};
}

void Contract::capture_started(Instant now) {
  // Replaces any earlier pacer, so nothing carries over from a previous capture. Without a welcome
  // the rate passed is 0.
  pacer_.emplace(welcome_ ? welcome_->fps : 0, now);
  stats_due_ = now + options_.stats_period;
}

void Contract::capture_ended() {
  pacer_.reset();
  stats_due_.reset();
}

Actions Contract::picture(const EncodedPicture& picture, Instant now) {
  if (!pacer_) return {};
  OfferedPicture offered{picture.captured_at, picture.encode_ms, picture.fingerprint,
                         picture.width,       picture.height,    picture.jpeg.size()};
  PacerDecision decision = pacer_->offer(offered, now);
  // The pacer may hold a picture back, and then nothing is sent for it.
  if (!decision.sends()) return {};
  Actions out;
  // The geometry goes out ahead of the first picture it applies to.
  if (decision.action == PacerDecision::Action::AnnounceGeometryAndSend) {
    out.push_back(
        SendText{geometry_message(decision.width, decision.height, current_monitor_).dump()});
  }
  // Stamped with the sending time on the session clock, not with captured_at.
  out.push_back(SendPicture{picture_frame(clock_.seconds(now), decision.sequence, picture.jpeg)});
  return out;
}

Actions Contract::stats(std::uint64_t queue_length, Instant now) {
  if (!pacer_) return {};
  // Counted from this call, not from the old deadline: with a period of 5 s, a report due at 10
  // but made at 12 puts the next at 17.
  stats_due_ = now + options_.stats_period;
  return {SendText{stats_message(pacer_->snapshot(queue_length, now)).dump()}};
}

}  // namespace ra::contract
