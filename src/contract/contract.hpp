#pragma once

// The desktop contract with one viewer, without sockets, threads or clocks: the session hands
// it what the viewer sent, the pictures that capture made and the time, and carries out what
// it hands back. A serve session runs one over its relay; a room session one over the data
// channel and one over the room's data relay.

#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/frame.hpp"
#include "protocol/records.hpp"
#include "stream/pacer.hpp"
#include "stream/picture.hpp"

namespace ra::contract {

using Duration = std::chrono::steady_clock::duration;

// Where sessions differ.
struct Options {
  // The serve relay's reading of the first messages: the welcome must carry "version", and a
  // text that is not JSON, a refusal or a welcome that cannot be read ends the session. Room
  // sessions read the welcome leniently and skip what they cannot read.
  bool strict_welcome = false;
  // The room's data relay: its viewer may ping, stop or report an error before its welcome.
  // Input still waits for the welcome, which is what names the viewer.
  bool control_before_welcome = false;
  // Help sessions: the viewer hears that the customer has not allowed yet, and the hello,
  // input and pictures wait for allow().
  bool needs_consent = false;
  // Room sessions start a new statistics window when the viewer resumes.
  bool restart_stats_on_resume = false;
  Duration stats_period = std::chrono::seconds(5);
};

// What the contract asks of its session, carried out in order.
// The viewer hears that the customer has not allowed yet.
struct TellPending {
  std::string text;
};
struct SendHello {
  std::string text;
};
struct SendText {
  std::string text;
};
struct SendPicture {
  std::vector<std::uint8_t> frame;
};
// The viewer has welcomed: the indicator shows it connected, the session writes its line.
struct Welcomed {
  Welcome welcome;
};
// The pictures start: the fixed picture, or live capture of this monitor at this rate and
// quality, after which the session calls capture_started().
struct StartPictures {
  std::uint32_t fps = 0;
  std::uint32_t quality = 0;
  MonitorInfo monitor;
};
// The viewer is shown another monitor from now on: live capture moves there (capture_started()
// again) and the viewer's pointer positions land on it.
struct SwitchMonitor {
  StartPictures pictures;
};
// Every key and button the viewer holds is let go: the local person took control back.
struct ReleaseInput {};
// The first input batch dropped since the local person paused control; the session logs it.
struct InputDropped {};
inline constexpr std::string_view dropped_input_line =
    "the local person paused control; the viewer's input is dropped until they allow it again";
struct PauseCapture {};
// Resumes the worker and drops the pictures that waited meanwhile.
struct ResumeCapture {};
// An "input" message to apply; whatever it replies goes back to the viewer. The text is the
// message handed to viewer_message(), not a copy: a batch may be megabytes of what a viewer
// sent, so it is only valid while that message is.
struct ApplyInput {
  std::string_view text;
};
// An ordinary stop.
struct End {
  std::string reason;
};
struct Fail {
  std::string message;
};
using Action =
    std::variant<TellPending, SendHello, SendText, SendPicture, Welcomed, StartPictures,
                 SwitchMonitor, PauseCapture, ResumeCapture, ApplyInput, ReleaseInput,
                 InputDropped, End, Fail>;
using Actions = std::vector<Action>;

class Contract {
 public:
  Contract(Options options, std::string hello_text, Instant start);

  // The transport to the viewer is up.
  Actions open();
  // The local person allowed the session (help sessions; the others have consent already).
  Actions allow();
  Actions viewer_message(std::string_view text, Instant now);
  // A message that overtook one still missing on the way, and that will come again through
  // viewer_message() in its turn. Only an "ack" is taken now: acknowledgements are cumulative,
  // so the later copy changes nothing, while waiting for the missing message would hold the
  // pictures back for as long as the viewer takes to resend it.
  Actions viewer_message_ahead(std::string_view text, Instant now);
  // The desktop's monitors, first when the session starts and again whenever they change.
  Actions set_monitors(std::vector<MonitorInfo> monitors);
  // The local person lets the viewer's input through, or takes control back.
  Actions set_control(bool allowed);

  // Live capture runs from now: picture pacing and the first statistics window start.
  void capture_started(Instant now);
  // Live capture has ended for good; input and control go on.
  void capture_ended();
  Actions picture(const EncodedPicture& picture, Instant now);
  // When the next "stats" message is due; nothing while no live capture runs.
  std::optional<Instant> stats_due() const { return stats_due_; }
  Actions stats(std::uint64_t queue_length, Instant now);

  bool hello_sent() const { return hello_sent_; }
  bool welcomed() const { return welcome_.has_value(); }
  // The viewer follows the desktop's monitors: the session tells set_monitors() of changes.
  bool watches_monitors() const { return sharing_ && speaks("monitors"); }
  // The monitor the viewer is shown; the primary one until the viewer chooses another.
  MonitorInfo current_monitor() const;
  const MediaClock& clock() const { return clock_; }

 private:
  Actions before_welcome(std::string_view text, Instant now);
  Actions welcomed(const Welcome& welcome);
  Actions control(const std::string& type, const boost::json::value& message,
                  std::string_view text, Instant now);
  StartPictures pictures_for(const Welcome& welcome) const;
  bool speaks(std::string_view extension) const;
  // What a viewer that speaks the extensions hears once it is welcomed and allowed.
  void tell_extensions(Actions& out) const;
  Actions on_monitor_request(const boost::json::value& message);
  Actions on_input(std::string_view text);

  Options options_;
  std::string hello_text_;
  MediaClock clock_;
  bool open_ = false;
  bool hello_sent_ = false;
  bool told_pending_ = false;
  bool allowed_;
  std::optional<Welcome> welcome_;
  // Welcomed and allowed: the viewer is being shown the desktop.
  bool sharing_ = false;
  std::optional<Pacer> pacer_;
  std::optional<Instant> stats_due_;
  std::vector<MonitorInfo> monitors_;
  std::uint32_t current_monitor_ = 0;
  bool control_allowed_ = true;
  bool told_dropped_ = false;
};

}  // namespace ra::contract
