#include "rtc/dtls.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "rtc/certificate.hpp"
#include "rtc/dtls_records.hpp"

namespace ra::rtc {

// Each write of the connection is one datagram, so the output BIO keeps writes apart
// (OpenSSL 3.0 has no datagram pair BIO for this).
int dtls_bio_write(BIO* bio, const char* data, int length) {
  auto* self = static_cast<Dtls*>(BIO_get_data(bio));
  auto* p = reinterpret_cast<const std::uint8_t*>(data);
  self->written_.emplace_back(p, p + length);
  return length;
}

namespace {

using namespace dtls_records;

constexpr long kDatagramMtu = 1200;
// A flight is first resent after twice the round trip ICE measured: a copy cannot be due
// before the first could have been answered, and browsers time theirs the same way. The
// standard's one second is the most it waits first; it is meant for paths nobody measured.
constexpr Duration kFirstIntervalFloor = milliseconds(100);
constexpr Duration kFirstIntervalCeiling = seconds(1);
constexpr Duration kLongestInterval = seconds(60);
// As long as five copies at one second and doubling take (1 + 2 + 4 + 8 + 16 s).
constexpr Duration kGiveUpAfter = seconds(31);
constexpr std::size_t kMaxRecord = 16384 + 2048;

long bio_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      // No MTU to query, nothing pending, no peer address: the owner carries the datagrams.
      return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagrams");
    if (!m) std::abort();
    BIO_meth_set_write(m, dtls_bio_write);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "connection failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Dtls::Dtls(DtlsRole role, const Fingerprint& peer_fingerprint)
    : role_(role), peer_fingerprint_(peer_fingerprint) {
  ssl_ = SSL_new(dtls_identity().context);
  in_ = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(datagram_method());
  if (!ssl_ || !in_ || !out) std::abort();
  BIO_set_mem_eof_return(in_, -1);
  BIO_set_data(out, this);
  SSL_set_bio(ssl_, in_, out);
  SSL_set_app_data(ssl_, this);
  SSL_set_verify(ssl_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &Dtls::verify);
  SSL_set_mtu(ssl_, kDatagramMtu);
  DTLS_set_timer_cb(ssl_, &Dtls::next_timer);
  if (role == DtlsRole::client) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
}

Dtls::~Dtls() {
  SSL_free(ssl_);
}

int Dtls::verify(int, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = static_cast<Dtls*>(SSL_get_app_data(ssl));
  // Only the leaf matters: the fingerprint pins it, whatever chain comes with it.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  self->fingerprint_ok_ = cert && certificate_fingerprint(cert) == self->peer_fingerprint_;
  return self->fingerprint_ok_ ? 1 : 0;
}

void Dtls::use_round_trip(std::optional<Duration> round_trip) {
  first_interval_ =
      round_trip ? std::clamp<Duration>(*round_trip * 2, kFirstIntervalFloor, kFirstIntervalCeiling)
                 : kFirstIntervalCeiling;
}

// OpenSSL asks with 0 for each new flight and with the last interval when it expires; its
// own clock then agrees with our schedule, so its retransmissions come when ours do.
unsigned int Dtls::next_timer(SSL* ssl, unsigned int previous_us) {
  auto* self = static_cast<Dtls*>(SSL_get_app_data(ssl));
  using std::chrono::microseconds;
  auto next = previous_us == 0
                  ? self->first_interval_
                  : std::min<Duration>(microseconds(previous_us) * 2, kLongestInterval);
  return static_cast<unsigned int>(std::chrono::duration_cast<microseconds>(next).count());
}

void Dtls::schedule_flight(Instant now) {
  interval_ = first_interval_;
  flight_start_ = now;
  flight_last_sent_ = now;
  deadline_ = now + interval_;
}

Status Dtls::start(Instant now) {
  if (role_ == DtlsRole::server) return {};
  return drive(now);
}

Status Dtls::handle_datagram(Instant now, ByteView bytes) {
  if (failed_) return fail("DTLS connection failed earlier");
  // Handshake records after we finished mean the peer is resending its last flight: our final
  // flight was lost, so it goes again (the peer drops copies it already has). Only the server
  // has such a flight (a full handshake ends with the server's, and we never resume): a client
  // that finished has had the server's final flight, so the server has everything. Were a
  // finished client to answer as well, two ends would answer each other's copies for good.
  if (connected_ && role_ == DtlsRole::server && !bytes.empty() &&
      (bytes[0] == kHandshake || bytes[0] == kChangeCipherSpec)) {
    out_.insert(out_.end(), last_flight_.begin(), last_flight_.end());
  }
  // Before we finish, the same holds for any flight we answered. Firefox resends its first
  // flight 50 ms after it, so a copy often crosses our answer and is answered twice; the
  // peer drops the copy it already has, and a lost answer costs 50 ms rather than our timer.
  if (!connected_ && peer_flights_.repeats_answered(bytes) && !last_flight_.empty()) {
    out_.insert(out_.end(), last_flight_.begin(), last_flight_.end());
    flight_last_sent_ = now;
    if (deadline_) deadline_ = now + interval_;
  }
  BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
  return drive(now);
}

// OpenSSL times its retransmissions on the wall clock, the stack on the caller's. When both
// agree (a real clock), OpenSSL resends the flight in fresh records, which a peer that has
// already finished needs in order to notice that its own last flight was lost. When the
// caller's clock runs ahead (virtual time), OpenSSL has nothing due yet and the recorded
// flight goes again byte for byte; the peer's replay window drops copies it already has.
Status Dtls::handle_timeout(Instant now) {
  if (failed_ || !deadline_ || now < *deadline_) return {};
  if (now - flight_start_ >= kGiveUpAfter) {
    failed_ = true;
    deadline_.reset();
    return fail("DTLS handshake timed out");
  }
  ERR_clear_error();
  if (DTLSv1_handle_timeout(ssl_) < 0) return failure("DTLS retransmission");
  if (written_.empty()) {
    out_.insert(out_.end(), last_flight_.begin(), last_flight_.end());
  } else {
    for (Bytes& d : written_) out_.push_back(std::move(d));
    written_.clear();
  }
  flight_last_sent_ = now;
  interval_ = std::min(interval_ * 2, kLongestInterval);
  // The last wait is cut short so that the handshake ends on time.
  deadline_ = std::min(now + interval_, flight_start_ + kGiveUpAfter);
  return {};
}

// A flight sent before the peer had our fingerprint was dropped unread, so the copies the timer
// sent so far say nothing about the path: the flight goes again at once and the schedule starts
// over as for a fresh one, so that losing this copy costs one first interval rather than the
// backoff reached while nobody listened, and the handshake gets its whole allowance from here. The
// copy is the recorded one: OpenSSL 3.0 resends only when its own timer has expired and has no way
// to restart that timer, but a peer that never read the flight takes the same bytes gladly, and
// handle_timeout falls back on the recorded flight whenever OpenSSL has nothing due.
void Dtls::resend_flight(Instant now) {
  if (connected_ || failed_ || last_flight_.empty()) return;
  out_.insert(out_.end(), last_flight_.begin(), last_flight_.end());
  schedule_flight(now);
}

Status Dtls::failure(const char* step) {
  failed_ = true;
  std::string why = !fingerprint_ok_ && SSL_get_verify_result(ssl_) != X509_V_OK
                        ? "peer certificate does not match the offered fingerprint"
                        : openssl_error();
  // Whatever alert OpenSSL wrote still goes out.
  for (Bytes& d : written_) out_.push_back(std::move(d));
  written_.clear();
  deadline_.reset();
  return fail(std::string(step) + ": " + why);
}

Status Dtls::drive(Instant now) {
  bool handshaking = !connected_;
  ERR_clear_error();
  if (!connected_) {
    int r = SSL_do_handshake(ssl_);
    if (r == 1) {
      connected_ = true;
      if (!last_flight_.empty()) handshake_round_trip_ = now - flight_last_sent_;
    } else {
      int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        return failure("DTLS handshake");
      }
    }
  }
  if (connected_) {
    read_buffer_.resize(kMaxRecord);
    while (true) {
      int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
      if (n > 0) {
        data_.emplace_back(read_buffer_.begin(), read_buffer_.begin() + n);
        continue;
      }
      int e = SSL_get_error(ssl_, n);
      // A close_notify ends the records; SCTP learns of the end on its own.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_ZERO_RETURN) {
        break;
      }
      return failure("DTLS read");
    }
  }

  if (handshaking && !written_.empty()) {
    last_flight_ = written_;
    peer_flights_.answered();
    schedule_flight(now);
  }
  for (Bytes& d : written_) out_.push_back(std::move(d));
  written_.clear();
  if (connected_) deadline_.reset();
  return {};
}

Status Dtls::send(ByteView bytes) {
  if (!connected_ || failed_) return fail("DTLS connection is not open");
  ERR_clear_error();
  int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  if (n <= 0) return failure("DTLS write");
  for (Bytes& d : written_) out_.push_back(std::move(d));
  written_.clear();
  return {};
}

std::optional<Bytes> Dtls::poll_datagram() {
  if (out_.empty()) return std::nullopt;
  Bytes d = std::move(out_.front());
  out_.pop_front();
  return d;
}

std::optional<Bytes> Dtls::poll_data() {
  if (data_.empty()) return std::nullopt;
  Bytes d = std::move(data_.front());
  data_.pop_front();
  return d;
}

}  // namespace ra::rtc
