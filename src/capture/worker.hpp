#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/encoder.hpp"
#include "capture/frame.hpp"
#include "capture/picture_queue.hpp"
#include "capture/source.hpp"
#include "net/asio.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace ra {

// The running capture-and-encode worker as the session holds it. Frames flow from the capture
// thread to the encoder thread and pictures from there to the session, each through a queue
// of two that drops rather than waits. Destroying the handle stops the worker.
class CaptureHandle {
 public:
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&&) noexcept;
  ~CaptureHandle();

 private:
  CaptureHandle() = default;

  std::shared_ptr<std::atomic<bool>> paused_;
  std::shared_ptr<PictureQueue> pictures_;
  std::unique_ptr<ContinuousCapture> capture_;
  std::thread encoder_;

  friend Result<CaptureHandle> start_capture_with(net::asio::any_io_executor, CaptureSource&,
                                                  JpegEncoder, std::uint32_t, int, CaptureMode);
  friend net::awaitable<std::optional<EncodedPicture>> latest_picture(CaptureHandle&);
  friend std::size_t queue_length(const CaptureHandle&);
  friend void pause(CaptureHandle&);
  friend void resume(CaptureHandle&);
  friend void stop(CaptureHandle&);
  friend void note_input(CaptureHandle&);
};

// Starts capturing `monitor` at up to `frame_rate` frames per second and encoding at
// `quality`; pictures become available on the runtime of `executor`. Both values must already
// be in range (frame rate 1 to 60, quality 1 to 100).
Result<CaptureHandle> start_capture(net::asio::any_io_executor executor, std::uint32_t frame_rate,
                                    int quality, const MonitorInfo& monitor,
                                    CaptureMode mode = CaptureMode::Live);

// The same from a screen source already made, which may have been prepared.
Result<CaptureHandle> start_capture(net::asio::any_io_executor executor, CaptureSource& source,
                                    std::uint32_t frame_rate, int quality,
                                    CaptureMode mode = CaptureMode::Live);

// The same from a given source and encoder, for tests and benchmarks.
Result<CaptureHandle> start_capture_with(net::asio::any_io_executor executor, CaptureSource& source,
                                         JpegEncoder encode, std::uint32_t frame_rate, int quality,
                                         CaptureMode mode);

// The newest picture, waiting until one exists; nothing once the worker has ended (or been
// stopped) and no picture is left. Pictures older than the newest are dropped.
net::awaitable<std::optional<EncodedPicture>> latest_picture(CaptureHandle& handle);

// Pictures waiting for the session, 0 to 2.
std::size_t queue_length(const CaptureHandle& handle);

// While paused nothing is encoded. Resuming also drops every waiting picture, so the next one
// the session gets shows the screen after the resume.
void pause(CaptureHandle& handle);
void resume(CaptureHandle& handle);

// The viewer sent input: the screen is about to change, so capture that slowed down on a still
// screen takes up its full rate again at once.
void note_input(CaptureHandle& handle);

// Stops capture, then the encoder (finishing an encode in progress), and drops what waits.
// Safe to call more than once.
void stop(CaptureHandle& handle);

}  // namespace ra
