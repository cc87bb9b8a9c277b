#pragma once

#include <array>
#include <cstdint>

// The interface identifiers continuous capture asks Windows for, kept as plain data so that a
// test on any platform can hold them against their documented form: a wrong byte here would
// only show up on Windows as a capture that never starts.
namespace ra::wgc {

struct InterfaceId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::array<std::uint8_t, 8> data4;
};

// windows.graphics.capture.interop.h, Windows.Graphics.Capture.Interop
inline constexpr InterfaceId graphics_capture_item_interop{
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
// windows.graphics.capture.idl, GraphicsCaptureItem
inline constexpr InterfaceId graphics_capture_item{
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};
// windows.graphics.capture.idl, GraphicsCaptureSession
inline constexpr InterfaceId graphics_capture_session{
    0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};
// windows.graphics.capture.idl, GraphicsCaptureSession (MinUpdateInterval)
inline constexpr InterfaceId graphics_capture_session5{
    0x67C0EA62, 0x1F85, 0x5061, {0x92, 0x5A, 0x23, 0x9B, 0xE0, 0xAC, 0x09, 0xCB}};
// windows.graphics.capture.idl, GraphicsCaptureSession statics
inline constexpr InterfaceId graphics_capture_session_statics{
    0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};
// windows.graphics.capture.idl, Direct3D11CaptureFramePool
inline constexpr InterfaceId frame_pool{
    0x24EB6D22, 0x1975, 0x422E, {0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D, 0xDF, 0x24}};
// windows.graphics.capture.idl, Direct3D11CaptureFramePool statics (CreateFreeThreaded)
inline constexpr InterfaceId frame_pool_statics2{
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
// windows.graphics.capture.idl, Direct3D11CaptureFrame
inline constexpr InterfaceId capture_frame{
    0xFA50C623, 0x38DA, 0x4B32, {0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD, 0x80, 0x0E}};
// TypedEventHandler<Direct3D11CaptureFramePool, IInspectable>, the FrameArrived delegate: a
// parameterized interface, so its identifier is derived from its signature (see the test).
inline constexpr InterfaceId frame_arrived_handler{
    0x51A947F7, 0x79CF, 0x5A3E, {0xA3, 0xA5, 0x12, 0x89, 0xCF, 0xA6, 0xDF, 0xE8}};
// windows.graphics.directx.direct3d11.idl, IDirect3DDevice
inline constexpr InterfaceId direct3d_device{
    0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};
// windows.graphics.directx.direct3d11.interop.h, IDirect3DDxgiInterfaceAccess
inline constexpr InterfaceId dxgi_interface_access{
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
// windows.foundation.idl, IClosable
inline constexpr InterfaceId closable{
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
// windows.foundation.metadata.idl, ApiInformation statics
inline constexpr InterfaceId api_information_statics{
    0x997439FE, 0xF681, 0x4A11, {0xB4, 0x16, 0xC1, 0x3A, 0x47, 0xE8, 0xBA, 0x36}};

}  // namespace ra::wgc
