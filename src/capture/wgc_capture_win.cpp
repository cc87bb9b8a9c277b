#include <windows.h>

#include <d3d11.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/frame_handler.hpp"
#include "capture/thread_name.hpp"
#include "capture/wgc_abi_win.hpp"
#include "capture/wgc_capture_win.hpp"
#include "capture/wgc_runtime_win.hpp"
#include "util/log.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

using wgc::Com;
using wgc::factory;
using wgc::failed;
using wgc::FrameArrived;
using wgc::StringRef;

using Clock = std::chrono::steady_clock;

class WgcCapture final : public ContinuousCapture {
 public:
  WgcCapture(HMONITOR monitor, CaptureSettings settings, FrameSink sink,
             std::optional<std::uint64_t> first_print, HANDLE stop_event)
      : monitor_(monitor),
        settings_(settings),
        sink_(std::move(sink)),
        last_print_(first_print),
        stop_event_(stop_event) {}
  ~WgcCapture() override {
    stop();
    CloseHandle(stop_event_);
  }

  // Runs the setup on the capture thread and waits for its outcome; after a failure the
  // thread has ended and the sink is still here to be taken back.
  Status begin() {
    std::promise<Status> started;
    std::future<Status> outcome = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
    Status status = outcome.get();
    if (!status) thread_.join();
    return status;
  }

  FrameSink take_sink() { return std::move(sink_); }

  void stop() override {
    if (!thread_.joinable()) return;
    SetEvent(stop_event_);
    thread_.join();
  }

 private:
  void run(std::promise<Status>& started) {
    name_this_thread("vesk-capture");
    Status status = set_up();
    if (!status) {
      tear_down();
      started.set_value(std::move(status));
      return;
    }
    started.set_value({});
    std::optional<std::string> ended = capture();
    tear_down();
    if (ended) log_line("live capture ended: " + *ended);
    // Letting go of the sink tells the worker that no frame will come any more.
    sink_ = nullptr;
  }

  // The cheap questions come first: under Wine and on older systems one of them already says
  // no, before any Direct3D device exists.
  Status set_up();
  Status check_system();
  Status create_item();
  Status create_device();
  Status create_pool();
  Status start_session();
  std::optional<std::string> capture();
  // Copies the newest waiting frame into the staging texture; false when none was waiting.
  Result<bool> take_newest();
  std::optional<std::string> deliver();
  void tear_down();

  HMONITOR monitor_;
  CaptureSettings settings_;
  FrameSink sink_;
  std::optional<std::uint64_t> last_print_;
  HANDLE stop_event_;
  std::thread thread_;

  wgc::Runtime runtime_;
  bool initialized_ = false;
  Com<wgc::IGraphicsCaptureItem> item_;
  wgc::SizeInt32 size_{};
  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  Com<wgc::IDirect3DDevice> winrt_device_;
  Com<wgc::IDirect3D11CaptureFramePool> pool_;
  Com<FrameArrived> arrived_;
  std::optional<EventRegistrationToken> arrived_token_;
  Com<wgc::IGraphicsCaptureSession> session_;
  Com<ID3D11Texture2D> staging_;
  D3D11_TEXTURE2D_DESC staged_{};
};

Status WgcCapture::set_up() {
  if (Status loaded = runtime_.load_winrt(); !loaded) return loaded;
  if (HRESULT hr = runtime_.initialize(RO_INIT_MULTITHREADED); FAILED(hr)) {
    return fail(failed("RoInitialize", hr));
  }
  initialized_ = true;
  for (Status (WgcCapture::*step)() :
       {&WgcCapture::check_system, &WgcCapture::create_item, &WgcCapture::create_device,
        &WgcCapture::create_pool, &WgcCapture::start_session}) {
    if (Status status = (this->*step)(); !status) return status;
  }
  return {};
}

Status WgcCapture::check_system() {
  Result<Com<wgc::IApiInformationStatics>> info = factory<wgc::IApiInformationStatics>(
      runtime_, L"Windows.Foundation.Metadata.ApiInformation", wgc::api_information_statics,
      "ApiInformation activation factory");
  if (!info) return info.failure();
  StringRef session_type(runtime_, L"Windows.Graphics.Capture.GraphicsCaptureSession");
  StringRef interval(runtime_, L"MinUpdateInterval");
  boolean present = false;
  if (HRESULT hr = (*info)->IsPropertyPresent(session_type.get(), interval.get(), &present);
      FAILED(hr)) {
    return fail(failed("ApiInformation.IsPropertyPresent", hr));
  }
  if (!present) return fail("the system offers no GraphicsCaptureSession.MinUpdateInterval");
  StringRef contract(runtime_, L"Windows.Foundation.UniversalApiContract");
  present = false;
  if (HRESULT hr = (*info)->IsApiContractPresentByMajor(contract.get(), 8, &present); FAILED(hr)) {
    return fail(failed("ApiInformation.IsApiContractPresentByMajor", hr));
  }
  if (!present) return fail("the system lacks Windows.Foundation.UniversalApiContract 8");

  Result<Com<wgc::IGraphicsCaptureSessionStatics>> sessions =
      factory<wgc::IGraphicsCaptureSessionStatics>(
          runtime_, L"Windows.Graphics.Capture.GraphicsCaptureSession",
          wgc::graphics_capture_session_statics, "GraphicsCaptureSession activation factory");
  if (!sessions) return sessions.failure();
  boolean supported = false;
  if (HRESULT hr = (*sessions)->IsSupported(&supported); FAILED(hr)) {
    return fail(failed("GraphicsCaptureSession.IsSupported", hr));
  }
  if (!supported) return fail("GraphicsCaptureSession.IsSupported is false");
  return {};
}

Status WgcCapture::create_item() {
  Result<Com<wgc::IGraphicsCaptureItemInterop>> interop = factory<wgc::IGraphicsCaptureItemInterop>(
      runtime_, L"Windows.Graphics.Capture.GraphicsCaptureItem", wgc::graphics_capture_item_interop,
      "GraphicsCaptureItem activation factory");
  if (!interop) return interop.failure();
  const GUID iid = wgc::guid(wgc::graphics_capture_item);
  if (HRESULT hr = (*interop)->CreateForMonitor(monitor_, iid, item_.put_void()); FAILED(hr)) {
    return fail(failed("GraphicsCaptureItem for the monitor", hr));
  }
  if (HRESULT hr = item_->get_Size(&size_); FAILED(hr)) {
    return fail(failed("GraphicsCaptureItem size", hr));
  }
  return {};
}

Status WgcCapture::create_device() {
  if (Status loaded = runtime_.load_direct3d(); !loaded) return loaded;
  if (HRESULT hr = runtime_.create_device(
          nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
          D3D11_SDK_VERSION, device_.put(), nullptr, context_.put());
      FAILED(hr)) {
    return fail(failed("D3D11CreateDevice", hr));
  }
  Com<IDXGIDevice> dxgi;
  if (HRESULT hr = device_->QueryInterface(__uuidof(IDXGIDevice), dxgi.put_void()); FAILED(hr)) {
    return fail(failed("the Direct3D device's IDXGIDevice", hr));
  }
  Com<IInspectable> inspectable;
  if (HRESULT hr = runtime_.device_from_dxgi(dxgi.get(), inspectable.put()); FAILED(hr)) {
    return fail(failed("CreateDirect3D11DeviceFromDXGIDevice", hr));
  }
  const GUID iid = wgc::guid(wgc::direct3d_device);
  if (HRESULT hr = inspectable->QueryInterface(iid, winrt_device_.put_void()); FAILED(hr)) {
    return fail(failed("IDirect3DDevice", hr));
  }
  return {};
}

Status WgcCapture::create_pool() {
  Result<Com<wgc::IDirect3D11CaptureFramePoolStatics2>> pools =
      factory<wgc::IDirect3D11CaptureFramePoolStatics2>(
          runtime_, L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
          wgc::frame_pool_statics2, "Direct3D11CaptureFramePool activation factory");
  if (!pools) return pools.failure();
  if (HRESULT hr = (*pools)->CreateFreeThreaded(winrt_device_.get(), wgc::pixel_format_bgra8, 2,
                                                size_, pool_.put());
      FAILED(hr)) {
    return fail(failed("Direct3D11CaptureFramePool.CreateFreeThreaded", hr));
  }
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) return fail("frame event: " + last_win_error());
  *arrived_.put() = new FrameArrived(event);
  EventRegistrationToken token{};
  if (HRESULT hr = pool_->add_FrameArrived(arrived_.get(), &token); FAILED(hr)) {
    return fail(failed("Direct3D11CaptureFramePool.FrameArrived", hr));
  }
  arrived_token_ = token;
  return {};
}

Status WgcCapture::start_session() {
  if (HRESULT hr = pool_->CreateCaptureSession(item_.get(), session_.put()); FAILED(hr)) {
    return fail(failed("CreateCaptureSession", hr));
  }
  Com<wgc::IGraphicsCaptureSession5> session5;
  const GUID iid = wgc::guid(wgc::graphics_capture_session5);
  if (HRESULT hr = session_->QueryInterface(iid, session5.put_void()); FAILED(hr)) {
    return fail(failed("GraphicsCaptureSession.MinUpdateInterval", hr));
  }
  const wgc::TimeSpan interval{settings_.min_interval.count() / 100};  // 100 ns ticks
  if (HRESULT hr = session5->put_MinUpdateInterval(interval); FAILED(hr)) {
    return fail(failed("GraphicsCaptureSession.MinUpdateInterval", hr));
  }
  if (HRESULT hr = session_->StartCapture(); FAILED(hr)) {
    return fail(failed("GraphicsCaptureSession.StartCapture", hr));
  }
  return {};
}

// The system delivers a frame only when the screen changed. In live mode that is all that is
// wanted; when a frame is wanted every interval, the last one is handed on again.
std::optional<std::string> WgcCapture::capture() {
  const bool every_interval = settings_.mode == CaptureMode::EveryInterval;
  const HANDLE handles[2] = {stop_event_, arrived_->event()};
  Clock::time_point next = Clock::now() + settings_.min_interval;
  for (;;) {
    DWORD timeout = INFINITE;
    if (every_interval && staging_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(2, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) return std::nullopt;
    if (woke == WAIT_FAILED) return "waiting for frames: " + last_win_error();
    if (woke == WAIT_OBJECT_0 + 2) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      continue;
    }
    bool fresh = false;
    if (woke == WAIT_OBJECT_0 + 1) {
      Result<bool> taken = take_newest();
      if (!taken) return taken.error();
      fresh = *taken;
    }
    if (fresh || (every_interval && staging_ && Clock::now() >= next)) {
      next = Clock::now() + settings_.min_interval;
      if (std::optional<std::string> failure = deliver()) return failure;
    }
  }
}

Result<bool> WgcCapture::take_newest() {
  Com<wgc::IDirect3D11CaptureFrame> frame;
  for (;;) {
    Com<wgc::IDirect3D11CaptureFrame> later;
    if (HRESULT hr = pool_->TryGetNextFrame(later.put()); FAILED(hr)) {
      return fail(failed("Direct3D11CaptureFramePool.TryGetNextFrame", hr));
    }
    if (!later) break;
    frame = std::move(later);
  }
  if (!frame) return false;

  wgc::SizeInt32 content{};
  if (HRESULT hr = frame->get_ContentSize(&content); FAILED(hr)) {
    return fail(failed("the frame's ContentSize", hr));
  }
  if (content.Width != size_.Width || content.Height != size_.Height) {
    // The monitor changed its resolution: the buffers follow, and the frames in the new size
    // come after this one.
    size_ = content;
    if (HRESULT hr = pool_->Recreate(winrt_device_.get(), wgc::pixel_format_bgra8, 2, size_);
        FAILED(hr)) {
      return fail(failed("Direct3D11CaptureFramePool.Recreate", hr));
    }
    return false;
  }
  Com<IInspectable> surface;
  if (HRESULT hr = frame->get_Surface(surface.put()); FAILED(hr)) {
    return fail(failed("the frame's Surface", hr));
  }
  Com<wgc::IDirect3DDxgiInterfaceAccess> access;
  if (HRESULT hr =
          surface->QueryInterface(wgc::guid(wgc::dxgi_interface_access), access.put_void());
      FAILED(hr)) {
    return fail(failed("the frame's IDirect3DDxgiInterfaceAccess", hr));
  }
  Com<ID3D11Texture2D> texture;
  if (HRESULT hr = access->GetInterface(__uuidof(ID3D11Texture2D), texture.put_void());
      FAILED(hr)) {
    return fail(failed("the frame's texture", hr));
  }
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (!staging_ || desc.Width != staged_.Width || desc.Height != staged_.Height ||
      desc.Format != staged_.Format) {
    D3D11_TEXTURE2D_DESC staging = desc;
    staging.MipLevels = 1;
    staging.ArraySize = 1;
    staging.SampleDesc = {1, 0};
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags = 0;
    if (HRESULT hr = device_->CreateTexture2D(&staging, nullptr, staging_.put()); FAILED(hr)) {
      return fail(failed("staging texture", hr));
    }
    staged_ = staging;
  }
  context_->CopyResource(staging_.get(), texture.get());
  return true;
}

std::optional<std::string> WgcCapture::deliver() {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
    return failed("mapping the frame", hr);
  }
  const FrameView view{static_cast<const std::uint8_t*>(mapped.pData), staged_.Width,
                       staged_.Height, mapped.RowPitch};
  bool changed = true;
  if (settings_.mode == CaptureMode::Live) {
    const std::uint64_t print = view_fingerprint(view);
    changed = print != last_print_;
    last_print_ = print;
  }
  if (changed) sink_(view);
  context_->Unmap(staging_.get(), 0);
  return std::nullopt;
}

void WgcCapture::tear_down() {
  if (arrived_token_) pool_->remove_FrameArrived(*arrived_token_);
  arrived_token_.reset();
  const GUID closable = wgc::guid(wgc::closable);
  for (IUnknown* object :
       {static_cast<IUnknown*>(session_.get()), static_cast<IUnknown*>(pool_.get())}) {
    Com<wgc::IClosable> close;
    if (object && SUCCEEDED(object->QueryInterface(closable, close.put_void()))) close->Close();
  }
  session_.reset();
  pool_.reset();
  arrived_.reset();
  staging_.reset();
  winrt_device_.reset();
  context_.reset();
  device_.reset();
  item_.reset();
  if (initialized_) runtime_.uninitialize();
  initialized_ = false;
}

}  // namespace

Result<std::unique_ptr<ContinuousCapture>> start_wgc_capture(
    HMONITOR monitor, const CaptureSettings& settings, FrameSink& sink,
    std::optional<std::uint64_t> first_print) {
  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event) return fail("capture stop event: " + last_win_error());
  auto capture =
      std::make_unique<WgcCapture>(monitor, settings, std::move(sink), first_print, stop_event);
  Status started = [&]() -> Status {
    try {
      return capture->begin();
    } catch (const std::system_error& e) {
      return fail("capture thread: " + e.code().message());
    }
  }();
  if (!started) {
    sink = capture->take_sink();
    return started.failure();
  }
  return std::unique_ptr<ContinuousCapture>(std::move(capture));
}

}  // namespace ra
