#pragma once

// The COM and Windows Runtime plumbing under Windows Graphics Capture: owned references, the
// system functions looked up at run time, strings and activation factories, and the
// FrameArrived delegate.

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <hstring.h>
#include <roapi.h>

#include <atomic>
#include <string>
#include <utility>

#include "capture/wgc_abi_win.hpp"
#include "util/result.hpp"

namespace ra::wgc {

// An owned reference to a COM object.
template <class T>
class Com {
 public:
  Com() = default;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// `step` + ": " + the system's text for `hr`.
std::string failed(const char* step, HRESULT hr);

// The WinRT and Direct3D entry points, looked up rather than linked so that the program still
// starts where they do not exist and can fall back to GDI there. Both DLLs come from the
// system folder only, never from the current or the program's folder.
struct Runtime {
  HRESULT(WINAPI* initialize)(RO_INIT_TYPE) = nullptr;
  void(WINAPI* uninitialize)() = nullptr;
  HRESULT(WINAPI* activation_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* string_reference)(PCWSTR, UINT32, HSTRING_HEADER*, HSTRING*) = nullptr;
  PFN_D3D11_CREATE_DEVICE create_device = nullptr;
  HRESULT(WINAPI* device_from_dxgi)(IDXGIDevice*, IInspectable**) = nullptr;

  // combase.dll's functions, the ones every step needs.
  Status load_winrt();
  // d3d11.dll's, loaded only once the system said it offers capture.
  Status load_direct3d();
};

// A string the Windows Runtime reads in place; `text` must outlive it.
class StringRef {
 public:
  StringRef(const Runtime& runtime, const wchar_t* text);
  StringRef(const StringRef&) = delete;
  StringRef& operator=(const StringRef&) = delete;
  HSTRING get() const { return string_; }

 private:
  HSTRING_HEADER header_{};
  HSTRING string_ = nullptr;
};

// The FrameArrived delegate. The free-threaded pool calls it on a thread of the system's; all
// it does is wake the capture thread, which takes the frame itself.
class FrameArrived final : public IFrameArrivedHandler {
 public:
  explicit FrameArrived(HANDLE event) : event_(event) {}

  HANDLE event() const { return event_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool*, IInspectable*) override {
    SetEvent(event_);
    return S_OK;
  }

 private:
  ~FrameArrived() { CloseHandle(event_); }

  HANDLE event_;
  std::atomic<ULONG> references_{1};
};

// The activation factory of a runtime class, as interface `id`; a failure is named `step`.
template <class T>
Result<Com<T>> factory(const Runtime& runtime, const wchar_t* class_name, const InterfaceId& id,
                       const char* step) {
  StringRef name(runtime, class_name);
  Com<T> out;
  const GUID iid = guid(id);
  if (HRESULT hr = runtime.activation_factory(name.get(), iid, out.put_void()); FAILED(hr)) {
    return fail(failed(step, hr));
  }
  return out;
}

}  // namespace ra::wgc
