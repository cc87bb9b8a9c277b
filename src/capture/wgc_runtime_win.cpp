/*
 * Looks up the system functions capture needs and supplies its string references and frame
 * callback. load_winrt must succeed before a StringRef is made or a factory asked for, as both
 * call through the Runtime's pointers unchecked.
 */
#include "capture/wgc_runtime_win.hpp"

#include <cwchar>

#include "util/win_text.hpp"

namespace ra::wgc {
namespace {

// A missing export stays null through both casts, which is what the loaders test for.
template <class Fn>
Fn lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::string failed(const char* step, HRESULT hr) {
  return std::string(step) + ": " + hresult_text(hr);
}

Status Runtime::load_winrt() {
  // Left loaded: a capture may start again, and the system keeps it loaded anyway.
  HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!combase) return fail("combase.dll: " + last_win_error());
  initialize = lookup<decltype(initialize)>(combase, "RoInitialize");
  uninitialize = lookup<decltype(uninitialize)>(combase, "RoUninitialize");
  activation_factory = lookup<decltype(activation_factory)>(combase, "RoGetActivationFactory");
  string_reference = lookup<decltype(string_reference)>(combase, "WindowsCreateStringReference");
  // Checked together here so that later steps can call them without a test of their own.
  if (!initialize || !uninitialize || !activation_factory || !string_reference) {
    return fail("combase.dll lacks the Windows Runtime functions");
  }
  return {};
}

Status Runtime::load_direct3d() {
  HMODULE d3d11 = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!d3d11) return fail("d3d11.dll: " + last_win_error());
  create_device = lookup<PFN_D3D11_CREATE_DEVICE>(d3d11, "D3D11CreateDevice");
  device_from_dxgi =
      lookup<decltype(device_from_dxgi)>(d3d11, "CreateDirect3D11DeviceFromDXGIDevice");
  if (!create_device || !device_from_dxgi) {
    return fail("d3d11.dll lacks CreateDirect3D11DeviceFromDXGIDevice");
  }
  return {};
}

// The length leaves out the terminator. The string lives in header_ and points at `text`, so
// nothing is allocated or freed.
StringRef::StringRef(const Runtime& runtime, const wchar_t* text) {
  if (FAILED(runtime.string_reference(text, static_cast<UINT32>(std::wcslen(text)), &header_,
                                      &string_))) {
    string_ = nullptr;  // read as the empty string
  }
}

// Answering to IAgileObject tells COM that the handler may be called from any thread without a
// proxy, as the pool's worker thread does. Success hands out a new reference.
HRESULT STDMETHODCALLTYPE FrameArrived::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject) ||
      iid == guid(frame_arrived_handler)) {
    AddRef();
    *out = this;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace ra::wgc
