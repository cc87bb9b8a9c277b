#pragma once

#include <openssl/ssl.h>

#include <deque>
#include <optional>
#include <vector>

#include "rtc/bytes.hpp"
#include "rtc/peer_flights.hpp"
#include "rtc/result.hpp"
#include "rtc/sdp.hpp"
#include "rtc/time.hpp"

namespace ra::rtc {

enum class DtlsRole { client, server };

// A DTLS 1.2 connection over datagrams the owner carries. The peer's certificate must match
// the fingerprint from its session description.
class Dtls {
 public:
  Dtls(DtlsRole role, const Fingerprint& peer_fingerprint);
  ~Dtls();
  Dtls(const Dtls&) = delete;
  Dtls& operator=(const Dtls&) = delete;

  // Each flight is first resent after twice this round trip (within bounds), then at double
  // the interval each time; without one, after a second. Takes effect from the next flight.
  void use_round_trip(std::optional<Duration> round_trip);
  // The client sends its first flight; the server waits for it.
  Status start(Instant now);
  Status handle_datagram(Instant now, ByteView bytes);
  Status handle_timeout(Instant now);
  // The peer has just become able to read our flight: it goes again now, and its timer
  // starts over.
  void resend_flight(Instant now);
  // Sends one record of application data (one SCTP packet).
  Status send(ByteView bytes);

  std::optional<Bytes> poll_datagram();
  std::optional<Bytes> poll_data();
  std::optional<Instant> deadline() const { return deadline_; }
  bool connected() const { return connected_; }
  // From the last copy of our last handshake flight to the peer's flight that finished the
  // handshake: the path's round trip and the peer's handshake work when the flight went once,
  // less when the peer answered an earlier copy.
  std::optional<Duration> handshake_round_trip() const { return handshake_round_trip_; }

 private:
  static int verify(int preverify, X509_STORE_CTX* store);
  static unsigned int next_timer(SSL* ssl, unsigned int previous_us);
  void schedule_flight(Instant now);
  Status drive(Instant now);
  Status failure(const char* step);

  DtlsRole role_;
  Fingerprint peer_fingerprint_;
  bool fingerprint_ok_ = false;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  bool connected_ = false;
  bool failed_ = false;

  std::vector<Bytes> written_;
  std::vector<Bytes> last_flight_;
  PeerFlights peer_flights_;
  std::deque<Bytes> out_;
  std::deque<Bytes> data_;
  Bytes read_buffer_;

  std::optional<Instant> deadline_;
  Duration first_interval_ = seconds(1);
  Duration interval_ = seconds(1);
  // When the current flight's schedule began: the handshake gives up a while after that.
  Instant flight_start_{};
  Instant flight_last_sent_{};
  std::optional<Duration> handshake_round_trip_;

  friend int dtls_bio_write(BIO*, const char*, int);
};

}  // namespace ra::rtc
