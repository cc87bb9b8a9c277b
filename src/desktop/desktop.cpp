#include "desktop/desktop.hpp"

#include "consent/prompt.hpp"
#include "protocol/hello.hpp"

namespace ra {

Desktop Desktop::real() {
  Desktop d;
  d.ask_consent = [](ConsentMode mode, const ConsentNames& names) {
    return ra::ask_consent(mode, names);
  };
  d.open_indicator = [](const IndicatorTexts& texts) { return ra::open_indicator(texts); };
  d.start_capture = [](net::executor exec, std::uint32_t fps, int quality) {
    return ra::start_capture(exec, fps, quality);
  };
  d.open_input = [] { return InputState::open_desktop(); };
  d.screen_size = primary_screen_size;
  d.host_name = ra::host_name();
  return d;
}

}  // namespace ra
