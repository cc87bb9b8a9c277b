#include "capture/worker.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "capture/encoder.hpp"
#include "capture/frame_handler.hpp"
#include "capture/frame_queue.hpp"
#include "capture/jpeg.hpp"
#include "capture/thread_name.hpp"
#include "util/log.hpp"

namespace ra {

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
  if (this != &other) {
    stop(*this);
    paused_ = std::move(other.paused_);
    pictures_ = std::move(other.pictures_);
    capture_ = std::move(other.capture_);
    encoder_ = std::move(other.encoder_);
  }
  return *this;
}

CaptureHandle::~CaptureHandle() {
  stop(*this);
}

Result<CaptureHandle> start_capture_with(net::asio::any_io_executor executor, CaptureSource& source,
                                         JpegEncoder encode, std::uint32_t frame_rate, int quality,
                                         CaptureMode mode) {
  CaptureHandle handle;
  handle.paused_ = std::make_shared<std::atomic<bool>>(false);
  handle.pictures_ = std::make_shared<PictureQueue>(executor);
  auto [frames, receiver] = make_frame_queue();
  Result<RawFrame> first = source.first_frame();
  if (first) {
    frames.offer(std::move(*first));
  } else {
    log_line(std::string(source.first_frame_name()) + " unavailable: " + first.error());
  }

  CaptureSettings settings;
  settings.min_interval = std::chrono::nanoseconds(1'000'000'000 / std::max(frame_rate, 1u));
  settings.mode = mode;
  Result<std::unique_ptr<ContinuousCapture>> capture =
      source.start(settings, FrameHandler(handle.paused_, frames));
  // From here on only the capture thread's handler sends frames. Were the handle to keep a
  // sender too, the encoder would never notice a capture that ended on its own, and the
  // session would wait for pictures forever.
  frames.reset();
  if (!capture) return capture.failure();
  handle.capture_ = std::move(*capture);
  // The encoder begins only once capture runs, so nothing is encoded for a capture that never
  // started; the first frame waits in the queue for it.
  try {
    handle.encoder_ =
        std::thread([receiver = std::move(receiver), pictures = handle.pictures_,
                     paused = handle.paused_, encode = std::move(encode), quality]() mutable {
          name_this_thread("vesk-capture-encode");
          run_encoder(std::move(receiver), *pictures, *paused, encode, quality);
        });
  } catch (const std::system_error& e) {
    return fail("encoder thread: " + e.code().message());  // the handle's destructor stops capture
  }
  return handle;
}

Result<CaptureHandle> start_capture(net::asio::any_io_executor executor, std::uint32_t frame_rate,
                                    int quality, const MonitorInfo& monitor, CaptureMode mode) {
  std::unique_ptr<CaptureSource> source = make_screen_source(monitor);
  return start_capture(executor, *source, frame_rate, quality, mode);
}

Result<CaptureHandle> start_capture(net::asio::any_io_executor executor, CaptureSource& source,
                                    std::uint32_t frame_rate, int quality, CaptureMode mode) {
  auto compressor = std::make_shared<JpegCompressor>();
  JpegEncoder encode = [compressor](const RawFrame& frame, int q) {
    return compressor->encode(frame, q);
  };
  return start_capture_with(executor, source, encode, frame_rate, quality, mode);
}

net::awaitable<std::optional<EncodedPicture>> latest_picture(CaptureHandle& handle) {
  // The queue outlives a stop that happens while this waits.
  std::shared_ptr<PictureQueue> pictures = handle.pictures_;
  if (!pictures) co_return std::nullopt;
  co_return co_await pictures->newest();
}

std::size_t queue_length(const CaptureHandle& handle) {
  return handle.pictures_ ? handle.pictures_->size() : 0;
}

void pause(CaptureHandle& handle) {
  if (handle.paused_) handle.paused_->store(true);
}

void resume(CaptureHandle& handle) {
  if (!handle.paused_) return;
  handle.pictures_->discard_before(std::chrono::steady_clock::now());
  handle.paused_->store(false);
}

void note_input(CaptureHandle& handle) {
  if (handle.capture_) handle.capture_->note_input();
}

void stop(CaptureHandle& handle) {
  if (handle.capture_) {
    handle.capture_->stop();
    handle.capture_.reset();
  }
  // Shut first so that frames still queued for the encoder are not encoded for nobody.
  if (handle.pictures_) handle.pictures_->shut();
  if (handle.encoder_.joinable()) handle.encoder_.join();
}

}  // namespace ra
