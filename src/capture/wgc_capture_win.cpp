/*
 * Captures one monitor through Windows Graphics Capture and hands frames to the caller as mapped
 * pixels. Setup runs in a fixed order, supported, create_item, create_session, start, because each
 * step uses members the earlier ones filled without checking them again. Then the caller loops:
 * wait reports a stop, a frame or a timeout, take_newest moves the latest frame into kept_, and
 * read copies it through a staging texture. The pool's callback only sets an event, so frames are
 * taken by the thread that waits.
 */
#include <windows.h>

#include <d3d11.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "capture/wgc_abi_win.hpp"
#include "capture/wgc_capture_win.hpp"
#include "capture/wgc_runtime_win.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

using wgc::Com;
using wgc::factory;
using wgc::failed;
using wgc::FrameArrived;
using wgc::StringRef;

using Clock = GraphicsSystem::Clock;
using Wake = GraphicsSystem::Wake;

// Gives a WinRT object's resources back now rather than when its last reference goes.
void close_object(IUnknown* object) {
  // Close does not release the caller's reference, which must still be reset. Null and objects
  // without IClosable are passed over.
  Com<wgc::IClosable> closable;
  if (object && SUCCEEDED(object->QueryInterface(wgc::guid(wgc::closable), closable.put_void()))) {
    closable->Close();
  }
}

class WgcSystem final : public GraphicsSystem {
 public:
  // The stop event is manual-reset: once set it stays set, so a stop asked for between two waits
  // is still seen by the next one.
  explicit WgcSystem(HMONITOR monitor)
      : monitor_(monitor), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // A constructor cannot return a Status, so the error text is taken at once, before another
    // call changes it, and supported() reports it.
    if (!stop_event_) no_stop_event_ = "capture stop event: " + last_win_error();
  }
  // close() may have run already; a second run finds only empty references. The stop event goes
  // only here, so stop_soon() can still be called after close().
  ~WgcSystem() override {
    close();
    if (stop_event_) CloseHandle(stop_event_);
  }

  // The cheap questions come first: under Wine and on older systems one of them already says
  // no, before any Direct3D device exists.
  Status supported() override;
  Status create_item() override;
  Status create_session() override;
  bool set_min_update_interval(std::chrono::nanoseconds interval) override;
  Status start() override;
  Result<Wake> wait(std::optional<Clock::time_point> until) override;
  Result<bool> take_newest() override;
  Status read(const std::function<void(const FrameView&)>& use) override;
  void close() override;
  void stop_soon() override { SetEvent(stop_event_); }
  Clock::time_point now() override { return Clock::now(); }

 private:
  Status create_device();
  Status create_pool();

  HMONITOR monitor_;
  HANDLE stop_event_;
  std::string no_stop_event_;

  wgc::Runtime runtime_;
  // True while a successful RoInitialize still has to be matched by one RoUninitialize.
  bool initialized_ = false;
  Com<wgc::IGraphicsCaptureItem> item_;
  // The size the pool's buffers were made for; take_newest compares the newest frame's content
  // with it.
  wgc::SizeInt32 size_{};
  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  Com<wgc::IDirect3DDevice> winrt_device_;
  Com<wgc::IDirect3D11CaptureFramePool> pool_;
  Com<FrameArrived> arrived_;
  // Set only once the handler is registered, so a value here also means that pool_ exists.
  std::optional<EventRegistrationToken> arrived_token_;
  Com<wgc::IGraphicsCaptureSession> session_;
  // The newest frame taken and not yet read: holding it keeps one of the pool's two buffers,
  // the other takes the next frame.
  Com<wgc::IDirect3D11CaptureFrame> kept_;
  Com<ID3D11Texture2D> staging_;
  // Describes staging_ as last created, so that read can tell when it no longer fits.
  D3D11_TEXTURE2D_DESC staged_{};
};

Status WgcSystem::supported() {
  if (!stop_event_) return fail(no_stop_event_);
  if (Status loaded = runtime_.load_winrt(); !loaded) return loaded;
  // S_FALSE, COM already initialized on this thread, passes as success and needs its own
  // uninitialize too. The call counts per thread, so close() belongs on the same thread.
  if (HRESULT hr = runtime_.initialize(RO_INIT_MULTITHREADED); FAILED(hr)) {
    return fail(failed("RoInitialize", hr));
  }
  initialized_ = true;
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

Status WgcSystem::create_item() {
  Result<Com<wgc::IGraphicsCaptureItemInterop>> interop = factory<wgc::IGraphicsCaptureItemInterop>(
      runtime_, L"Windows.Graphics.Capture.GraphicsCaptureItem", wgc::graphics_capture_item_interop,
      "GraphicsCaptureItem activation factory");
  if (!interop) return interop.failure();
  const GUID iid = wgc::guid(wgc::graphics_capture_item);
  if (HRESULT hr = (*interop)->CreateForMonitor(monitor_, iid, item_.put_void()); FAILED(hr)) {
    return fail(failed("GraphicsCaptureItem for the monitor", hr));
  }
  // The monitor's size at this moment sizes the pool's first buffers.
  if (HRESULT hr = item_->get_Size(&size_); FAILED(hr)) {
    return fail(failed("GraphicsCaptureItem size", hr));
  }
  return {};
}

Status WgcSystem::create_session() {
  if (Status device = create_device(); !device) return device;
  if (Status pool = create_pool(); !pool) return pool;
  if (HRESULT hr = pool_->CreateCaptureSession(item_.get(), session_.put()); FAILED(hr)) {
    return fail(failed("CreateCaptureSession", hr));
  }
  return {};
}

// Makes the device and then its WinRT form: the ID3D11Device gives an IDXGIDevice, the system
// wraps that, and the wrapper is asked for the IDirect3DDevice the pool takes. Both forms stand
// for one device, so context_ can copy the pool's textures.
Status WgcSystem::create_device() {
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

Status WgcSystem::create_pool() {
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
  // Auto-reset, so each wake uses up the signal. FrameArrived owns the event and closes it with
  // its last reference; its count starts at one, which arrived_ takes over without an AddRef.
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

// Only the newest Windows releases offer the setting; elsewhere the capture thread keeps the
// rate itself.
bool WgcSystem::set_min_update_interval(std::chrono::nanoseconds interval) {
  // Each miss below, be it the factory, the property or the interface, is an answer of false and
  // not an error. session_ must exist by now.
  Result<Com<wgc::IApiInformationStatics>> info = factory<wgc::IApiInformationStatics>(
      runtime_, L"Windows.Foundation.Metadata.ApiInformation", wgc::api_information_statics,
      "ApiInformation activation factory");
  if (!info) return false;
  StringRef session_type(runtime_, L"Windows.Graphics.Capture.GraphicsCaptureSession");
  StringRef property(runtime_, L"MinUpdateInterval");
  boolean present = false;
  if (FAILED((*info)->IsPropertyPresent(session_type.get(), property.get(), &present)) ||
      !present) {
    return false;
  }
  Com<wgc::IGraphicsCaptureSession5> session5;
  const GUID iid = wgc::guid(wgc::graphics_capture_session5);
  if (FAILED(session_->QueryInterface(iid, session5.put_void()))) return false;
  // The division drops the remainder: 16,666,666 ns, a sixtieth of a second, becomes 166,666
  // ticks.
  const wgc::TimeSpan ticks{interval.count() / 100};  // 100 ns ticks
  return SUCCEEDED(session5->put_MinUpdateInterval(ticks));
}

Status WgcSystem::start() {
  if (HRESULT hr = session_->StartCapture(); FAILED(hr)) {
    return fail(failed("GraphicsCaptureSession.StartCapture", hr));
  }
  return {};
}

Result<Wake> WgcSystem::wait(std::optional<Clock::time_point> until) {
  // The stop event stands first: when both are set the wait reports the lower index, so a stop
  // wins over a waiting frame.
  const HANDLE handles[2] = {stop_event_, arrived_->event()};
  for (;;) {
    DWORD timeout = INFINITE;
    if (until) {
      // Worked out anew on each turn, so handled messages do not push the deadline back. Rounding
      // up turns 0.4 ms left into a wait of 1 ms, where rounding down would give 0 and report a
      // timeout too early. A deadline already past gives a negative count, raised to 0: one look
      // without waiting.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(2, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    switch (woke) {
      case WAIT_OBJECT_0:
        return Wake::Stop;
      case WAIT_OBJECT_0 + 1:
        return Wake::Frame;
      // The index after the two handles means window messages. All are taken out, since with
      // MWMO_INPUTAVAILABLE one left behind would end the next wait at once.
      case WAIT_OBJECT_0 + 2: {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        continue;
      }
      case WAIT_TIMEOUT:
        return Wake::Timeout;
      default:
        return fail("waiting for frames: " + last_win_error());
    }
  }
}

// Empties the pool and keeps the last frame, because several arrivals can share one wake. False
// means there is no new frame to read: the pool was empty or the size changed.
Result<bool> WgcSystem::take_newest() {
  Com<wgc::IDirect3D11CaptureFrame> frame;
  for (;;) {
    Com<wgc::IDirect3D11CaptureFrame> later;
    if (HRESULT hr = pool_->TryGetNextFrame(later.put()); FAILED(hr)) {
      return fail(failed("Direct3D11CaptureFramePool.TryGetNextFrame", hr));
    }
    if (!later) break;
    // Closing returns the buffer to the pool at once. With frames A and B queued, A is closed when
    // B comes out, and the third call yields null and ends the loop.
    close_object(frame.get());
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
    close_object(frame.get());
    close_object(kept_.get());
    kept_.reset();
    // Going from 1920x1080 to 1280x720, size_ takes the new values before Recreate uses them, and
    // the next frame of 1280x720 passes the check above.
    size_ = content;
    if (HRESULT hr = pool_->Recreate(winrt_device_.get(), wgc::pixel_format_bgra8, 2, size_);
        FAILED(hr)) {
      return fail(failed("Direct3D11CaptureFramePool.Recreate", hr));
    }
    return false;
  }
  // The earlier frame goes only now that a usable one replaces it; when the pool was empty it
  // stays and can still be read.
  close_object(kept_.get());
  kept_ = std::move(frame);
  return true;
}

Status WgcSystem::read(const std::function<void(const FrameView&)>& use) {
  // A change of resolution lets go of the frame held back; the frames in the new size follow.
  if (!kept_) return {};
  // The surface wraps a Direct3D texture; the interop interface brings that out without copying
  // pixels.
  Com<IInspectable> surface;
  if (HRESULT hr = kept_->get_Surface(surface.put()); FAILED(hr)) {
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
  // CopyResource needs equal sizes and matching formats, so the staging texture is remade when the
  // frame's differ and reused otherwise.
  if (!staging_ || desc.Width != staged_.Width || desc.Height != staged_.Height ||
      desc.Format != staged_.Format) {
    D3D11_TEXTURE2D_DESC staging = desc;
    staging.MipLevels = 1;
    staging.ArraySize = 1;
    staging.SampleDesc = {1, 0};
    // Staging usage is what lets the CPU read the pixels, and it allows no bind flags.
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags = 0;
    if (HRESULT hr = device_->CreateTexture2D(&staging, nullptr, staging_.put()); FAILED(hr)) {
      return fail(failed("staging texture", hr));
    }
    // Recorded only on success; a failed creation leaves staging_ empty, so the next read tries
    // again.
    staged_ = staging;
  }
  context_->CopyResource(staging_.get(), texture.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy.
  if (HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
    // A lost device shows here first: the copy before cannot fail.
    const HRESULT removed = device_->GetDeviceRemovedReason();
    if (FAILED(removed)) return fail(failed("the Direct3D device was lost", removed));
    return fail(failed("mapping the frame", hr));
  }
  // The view is valid only during this call, as Unmap ends access to the memory. Rows are RowPitch
  // bytes apart, which can exceed Width * 4: 1366 pixels fill 5,464 bytes and padding may follow.
  use(FrameView{static_cast<const std::uint8_t*>(mapped.pData), staged_.Width, staged_.Height,
                mapped.RowPitch});
  context_->Unmap(staging_.get(), 0);
  return {};
}

void WgcSystem::close() {
  // The handler is unregistered first, while the pool is still there to take the token back.
  if (arrived_token_) pool_->remove_FrameArrived(*arrived_token_);
  arrived_token_.reset();
  close_object(kept_.get());
  kept_.reset();
  close_object(session_.get());
  close_object(pool_.get());
  session_.reset();
  pool_.reset();
  arrived_.reset();
  staging_.reset();
  winrt_device_.reset();
  context_.reset();
  device_.reset();
  item_.reset();
  // Comes last because the objects above must be released while the runtime is still initialized.
  // Clearing the flag keeps a second close() from uninitializing twice.
  if (initialized_) runtime_.uninitialize();
  initialized_ = false;
}

}  // namespace

std::unique_ptr<GraphicsSystem> make_wgc_system(HMONITOR monitor) {
  return std::make_unique<WgcSystem>(monitor);
}

}  // namespace ra
