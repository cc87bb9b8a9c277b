#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/worker.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra {

struct CaptureStats {
  // (milliseconds waited for the picture, milliseconds the worker spent encoding it)
  std::vector<std::pair<double, double>> per_frame;
  std::optional<std::string> detail;
  double capture_ms = 0;
  double encode_ms = 0;
  std::uint32_t frames = 0;
  std::uint32_t requested = 0;
  bool ran = true;
  bool ok = false;
};

using CaptureStarter = std::function<Result<CaptureHandle>(net::asio::any_io_executor)>;

// Starts the worker, awaits `requested` pictures one after the other (each for at most
// `limit`; the first expiry or the worker's end stops the loop), stops the worker and
// measures.
CaptureStats run_capture_check(std::uint32_t requested, const CaptureStarter& start,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace ra
