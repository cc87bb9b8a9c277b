// A stack past its handshake meets whatever its peer can send: any datagram, any SCTP packet
// inside the DTLS session, any message on any stream, with time passing and datagrams lost
// (the input format is in rtc_session_input.hpp). Each input gets a fresh link and handshake, so
// that what it reaches does not depend on the inputs run before it.
//
// The seeds in fuzz/corpus/rtc_session_fuzz come from this binary:
//   rtc_session_fuzz -record=fuzz/corpus/rtc_session_fuzz
#include <cstdlib>
#include <string_view>

#include "rtc_session_seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kRecord = "-record=";
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (arg.starts_with(kRecord)) {
      // Each seed stays within the length scripts/test lets inputs grow to.
      std::exit(ra::rtc::fuzzing::seeds::record_all(arg.substr(kRecord.size()), 64000) ? 0 : 1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ra::rtc;
  // One time line for all inputs: usrsctp's timers are shared by every association the
  // process has made, and those of the last input's associations still run.
  static Instant clock = Instant{} + seconds(1000);
  ByteView input(data, size);
  fuzzing::Link link(clock, fuzzing::peer_role(input));
  // On a perfect link the handshake cannot fail, whatever earlier inputs did.
  if (!link.connect(seconds(10))) std::abort();
  fuzzing::run(link, input);
  clock = link.now() + seconds(1);
  return 0;
}
