#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "capture/source.hpp"
#include "net/asio.hpp"
#include "protocol/records.hpp"

namespace ra {

// A monitor's capture source made ready on a thread of its own while the session waits for its
// viewer: on a large screen, connecting and paging in memory take longer than a viewer takes to
// answer the hello, and the first picture would wait for them.
class SourcePreparation {
 public:
  using MakeSource = std::function<std::unique_ptr<CaptureSource>(const MonitorInfo&)>;

  explicit SourcePreparation(MakeSource make) : make_(std::move(make)) {}

  // Starts preparing a source for `monitor`; completion is told on `executor`'s runtime. While
  // one is prepared or being prepared, this does nothing.
  void begin(net::executor executor, const MonitorInfo& monitor);
  // The source for `monitor`: the prepared one, once its preparation has ended, when it was
  // prepared for that monitor; a new one otherwise.
  net::awaitable<std::unique_ptr<CaptureSource>> take(const MonitorInfo& monitor);

 private:
  struct Preparing {
    Preparing(net::executor executor, MonitorInfo monitor, std::unique_ptr<CaptureSource> source)
        : monitor(std::move(monitor)), source(std::move(source)), done(executor, 1) {}
    Preparing(const Preparing&) = delete;
    Preparing& operator=(const Preparing&) = delete;
    // Waits for the preparation, which uses the source.
    ~Preparing();
    MonitorInfo monitor;
    std::unique_ptr<CaptureSource> source;
    net::concurrent_channel<> done;
    std::thread thread;
  };

  MakeSource make_;
  std::unique_ptr<Preparing> preparing_;
};

}  // namespace ra
