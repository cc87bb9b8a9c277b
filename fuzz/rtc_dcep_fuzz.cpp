// Data channel opens come from the peer over SCTP. An OPEN that parses writes back to the
// same bytes.
#include <cstdlib>

#include "rtc/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ra::rtc::ByteView bytes(data, size);
  auto parsed = ra::rtc::parse_dcep(bytes);
  if (!parsed) return 0;
  if (auto* open = std::get_if<ra::rtc::DcepOpen>(&*parsed)) {
    auto written = ra::rtc::write_dcep_open(*open);
    if (written != ra::rtc::Bytes(bytes.begin(), bytes.end())) std::abort();
  }
  return 0;
}
