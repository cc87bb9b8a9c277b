/*
 * begin() makes a source and runs its prepare() on a new thread; take() awaits that thread's
 * signal and hands the source over, or makes a new one. Both use preparing_ without a lock, so
 * their calls must not run at the same time.
 */
#include "capture/prepared_source.hpp"

#include <string>
#include <system_error>

#include "capture/thread_name.hpp"
#include "util/log.hpp"

namespace ra {

SourcePreparation::Preparing::~Preparing() {
  if (thread.joinable()) thread.join();
}

void SourcePreparation::begin(net::executor executor, const MonitorInfo& monitor) {
  if (preparing_) return;
  auto preparing = std::make_unique<Preparing>(executor, monitor, make_(monitor));
  try {
    preparing->thread = std::thread([p = preparing.get()] {
      name_this_thread("vesk-prepare");
      // A failure here is met again, and reported, by the grab that needs what failed.
      [[maybe_unused]] Status prepared = p->source->prepare();
      // The channel has room for one message, so the signal is kept even when take() is not
      // waiting yet.
      p->done.try_send(net::error_code{});
    });
  } catch (const std::system_error& e) {
    log_line("capture cannot be prepared ahead: " + e.code().message());
    return;
  }
  preparing_ = std::move(preparing);
}

net::awaitable<std::unique_ptr<CaptureSource>> SourcePreparation::take(const MonitorInfo& monitor) {
  if (!preparing_) co_return make_(monitor);
  // Moved out before the wait, so that begin() can start another preparation meanwhile.
  std::unique_ptr<Preparing> preparing = std::move(preparing_);
  co_await preparing->done.async_receive(net::use_tuple);
  if (preparing->monitor != monitor) co_return make_(monitor);
  co_return std::move(preparing->source);
}

}  // namespace ra
