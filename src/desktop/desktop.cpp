/*
 * Wires the desktop's function slots to the real system and wraps the start and end of live
 * capture with log lines. Preparing and starting capture share one SourcePreparation:
 * prepare_capture begins work on a monitor, and start_capture later takes the source from it.
 */
#include "desktop/desktop.hpp"

#include <memory>

#include "capture/prepared_source.hpp"
#include "capture/source.hpp"
#include "consent/prompt.hpp"
#include "help/error_box.hpp"
#include "protocol/hello.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

// A coroutine of its own, with its arguments by value: a coroutine lambda would reach its
// captures through the closure, which the desktop may have moved by the time it resumes.
net::awaitable<Result<CaptureHandle>> start_prepared(std::shared_ptr<SourcePreparation> sources,
                                                     net::executor exec, std::uint32_t fps,
                                                     int quality, MonitorInfo monitor) {
  std::unique_ptr<CaptureSource> source = co_await sources->take(monitor);
  co_return start_capture(exec, *source, fps, quality);
}

}  // namespace

Desktop Desktop::real() {
  Desktop d;
  d.ask_consent = [](ConsentMode mode, const ConsentNames& names) {
    return ra::ask_consent(mode, names);
  };
  d.open_indicator = [](const IndicatorTexts& texts) { return ra::open_indicator(texts); };
  // Both lambdas hold this pointer, and copies of the Desktop share it too, so a source begun
  // through one slot is found by the other. It lives until the last lambda or running
  // start_prepared lets go.
  auto sources = std::make_shared<SourcePreparation>(make_screen_source);
  d.prepare_capture = [sources](net::executor exec, const MonitorInfo& monitor) {
    sources->begin(exec, monitor);
  };
  d.start_capture = [sources](net::executor exec, std::uint32_t fps, int quality,
                              const MonitorInfo& monitor) {
    return start_prepared(sources, exec, fps, quality, monitor);
  };
  d.open_input = [] { return InputState::open_desktop(); };
  d.screen_size = primary_screen_size;
  d.monitors = list_monitors;
  d.host_name = ra::host_name();
  d.open_help_code = [](const std::string& code) { return open_help_code_window(code); };
  d.open_allow = [](const std::string& name) { return open_allow_window(name); };
  d.show_error = [](const std::string& text) { show_error_box(text); };
  return d;
}

// desktop and monitor are references, which a coroutine does not copy, so both must outlive the
// await. The success line is logged only once capture has started; a failure goes back to the
// caller with a prefix and is not logged here.
net::awaitable<Result<CaptureHandle>> start_live_capture(Desktop& desktop, net::executor exec,
                                                         std::uint32_t fps, std::uint32_t quality,
                                                         const MonitorInfo& monitor) {
  auto capture = co_await desktop.start_capture(exec, fps, static_cast<int>(quality), monitor);
  if (!capture) co_return fail("live capture unavailable: " + capture.error());
  log_line("live capture on " + monitor_phrase(monitor) + " at up to " + std::to_string(fps) +
           " fps, JPEG quality " + std::to_string(quality));
  co_return capture;
}

// Accepts an empty capture, in which case only the line is logged. Afterwards the optional is
// empty, which tells the caller that no capture runs.
void end_live_capture(std::optional<CaptureHandle>& capture) {
  log_line("capture stopped; the session keeps applying input");
  if (capture) stop(*capture);
  capture.reset();
}

}  // namespace ra
