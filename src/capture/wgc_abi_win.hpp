#pragma once

// The Windows Graphics Capture interfaces continuous capture calls, declared at the WinRT ABI
// because MinGW ships no header for them. Only what we call is declared; the methods stand in
// vtable order, so none may be dropped or reordered, even those we never call. MinGW's
// windows.foundation.h does not compile as C++ (it forward-declares an enum without its
// underlying type), so IClosable and TimeSpan are declared here too.

#include <windows.h>

#include <d3d11.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

#include "capture/wgc_ids.hpp"

namespace ra::wgc {

inline GUID guid(const InterfaceId& id) {
  return GUID{id.data1,
              id.data2,
              id.data3,
              {id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
               id.data4[6], id.data4[7]}};
}

// Windows.Foundation.TimeSpan, in 100-nanosecond ticks
struct TimeSpan {
  std::int64_t Duration;
};

// Windows.Graphics.SizeInt32
struct SizeInt32 {
  std::int32_t Width;
  std::int32_t Height;
};

// Passed by value across the ABI, so their sizes are part of every call that takes them.
static_assert(sizeof(SizeInt32) == 8);
static_assert(sizeof(TimeSpan) == 8);
static_assert(sizeof(EventRegistrationToken) == 8);
static_assert(sizeof(boolean) == 1);

// Windows.Graphics.DirectX.DirectXPixelFormat.B8G8R8A8UIntNormalized, the same value as
// DXGI_FORMAT_B8G8R8A8_UNORM.
inline constexpr std::int32_t pixel_format_bgra8 = 87;
static_assert(pixel_format_bgra8 == DXGI_FORMAT_B8G8R8A8_UNORM);

struct IClosable : public IInspectable {
  STDMETHOD(Close)() PURE;
};

struct IGraphicsCaptureItem : public IInspectable {
  STDMETHOD(get_DisplayName)(HSTRING* value) PURE;
  STDMETHOD(get_Size)(SizeInt32* value) PURE;
  STDMETHOD(add_Closed)(IUnknown* handler, EventRegistrationToken* token) PURE;
  STDMETHOD(remove_Closed)(EventRegistrationToken token) PURE;
};

struct IGraphicsCaptureItemInterop : public IUnknown {
  STDMETHOD(CreateForWindow)(HWND window, REFIID iid, void** item) PURE;
  STDMETHOD(CreateForMonitor)(HMONITOR monitor, REFIID iid, void** item) PURE;
};

struct IGraphicsCaptureSession : public IInspectable {
  STDMETHOD(StartCapture)() PURE;
};

struct IGraphicsCaptureSession5 : public IInspectable {
  STDMETHOD(get_MinUpdateInterval)(TimeSpan* value) PURE;
  STDMETHOD(put_MinUpdateInterval)(TimeSpan value) PURE;
};

struct IGraphicsCaptureSessionStatics : public IInspectable {
  STDMETHOD(IsSupported)(boolean* result) PURE;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
struct IDirect3DDevice : public IInspectable {
  STDMETHOD(Trim)() PURE;
};

struct IDirect3DDxgiInterfaceAccess : public IUnknown {
  STDMETHOD(GetInterface)(REFIID iid, void** object) PURE;
};

struct IDirect3D11CaptureFrame : public IInspectable {
  // An IDirect3DSurface, which is only ever asked for its IDirect3DDxgiInterfaceAccess.
  STDMETHOD(get_Surface)(IInspectable** value) PURE;
  STDMETHOD(get_SystemRelativeTime)(TimeSpan* value) PURE;
  STDMETHOD(get_ContentSize)(SizeInt32* value) PURE;
};

struct IDirect3D11CaptureFramePool;

// TypedEventHandler<Direct3D11CaptureFramePool, IInspectable>; delegates derive from IUnknown.
struct IFrameArrivedHandler : public IUnknown {
  STDMETHOD(Invoke)(IDirect3D11CaptureFramePool* sender, IInspectable* args) PURE;
};

struct IDirect3D11CaptureFramePool : public IInspectable {
  STDMETHOD(Recreate)
  (IDirect3DDevice* device, std::int32_t pixel_format, std::int32_t buffers, SizeInt32 size) PURE;
  STDMETHOD(TryGetNextFrame)(IDirect3D11CaptureFrame** frame) PURE;
  STDMETHOD(add_FrameArrived)(IFrameArrivedHandler* handler, EventRegistrationToken* token) PURE;
  STDMETHOD(remove_FrameArrived)(EventRegistrationToken token) PURE;
  STDMETHOD(CreateCaptureSession)
  (IGraphicsCaptureItem* item, IGraphicsCaptureSession** session) PURE;
  STDMETHOD(get_DispatcherQueue)(IInspectable** queue) PURE;
};

struct IDirect3D11CaptureFramePoolStatics2 : public IInspectable {
  STDMETHOD(CreateFreeThreaded)
  (IDirect3DDevice* device, std::int32_t pixel_format, std::int32_t buffers, SizeInt32 size,
   IDirect3D11CaptureFramePool** pool) PURE;
};

// Windows.Foundation.Metadata.ApiInformation
struct IApiInformationStatics : public IInspectable {
  STDMETHOD(IsTypePresent)(HSTRING type, boolean* value) PURE;
  STDMETHOD(IsMethodPresent)(HSTRING type, HSTRING method, boolean* value) PURE;
  STDMETHOD(IsMethodPresentWithArity)
  (HSTRING type, HSTRING method, UINT32 arity, boolean* value) PURE;
  STDMETHOD(IsEventPresent)(HSTRING type, HSTRING event, boolean* value) PURE;
  STDMETHOD(IsPropertyPresent)(HSTRING type, HSTRING property, boolean* value) PURE;
  STDMETHOD(IsReadOnlyPropertyPresent)(HSTRING type, HSTRING property, boolean* value) PURE;
  STDMETHOD(IsWriteablePropertyPresent)(HSTRING type, HSTRING property, boolean* value) PURE;
  STDMETHOD(IsEnumNamedValuePresent)(HSTRING type, HSTRING value_name, boolean* value) PURE;
  STDMETHOD(IsApiContractPresentByMajor)(HSTRING contract, UINT16 major, boolean* value) PURE;
  STDMETHOD(IsApiContractPresentByMajorAndMinor)
  (HSTRING contract, UINT16 major, UINT16 minor, boolean* value) PURE;
};

}  // namespace ra::wgc
