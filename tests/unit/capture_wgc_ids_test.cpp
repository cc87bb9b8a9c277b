/*
 * Pins the identifiers of the Windows capture interfaces to their written form, so that a mistyped
 * digit shows here rather than as a failed interface query at run time. Both tests turn an
 * InterfaceId into text through text_of: in upper case to compare it with a table, and in lower
 * case to build a signature. The frame-arrived handler is checked twice, once against the table
 * and once by computing its identifier anew from the frame pool's.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/wgc_ids.hpp"

namespace ra::wgc {
namespace {

// The registry form, 8-4-4-4-12 hexadecimal digits.
std::string text_of(const InterfaceId& id, bool upper = true) {
  // 32 digits, 4 hyphens and the closing null.
  char out[37];
  std::snprintf(out, sizeof out,
                upper ? "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
                      : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1],
                id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return out;
}

// Each against the form its header or IDL documents it in.
TEST(WgcIds, MatchTheirDocumentedForm) {
  struct Case {
    const char* name;
    // A reference, so the table compares the very constants the program uses.
    const InterfaceId& id;
    const char* documented;
  };
  const Case cases[] = {
      {"IGraphicsCaptureItemInterop", graphics_capture_item_interop,
       "3628E81B-3CAC-4C60-B7F4-23CE0E0C3356"},
      {"IGraphicsCaptureItem", graphics_capture_item, "79C3F95B-31F7-4EC2-A464-632EF5D30760"},
      {"IGraphicsCaptureSession", graphics_capture_session, "814E42A9-F70F-4AD7-939B-FDDCC6EB880D"},
      {"IGraphicsCaptureSession5", graphics_capture_session5,
       "67C0EA62-1F85-5061-925A-239BE0AC09CB"},
      {"IGraphicsCaptureSessionStatics", graphics_capture_session_statics,
       "2224A540-5974-49AA-B232-0882536F4CB5"},
      {"IDirect3D11CaptureFramePool", frame_pool, "24EB6D22-1975-422E-82E7-780DBD8DDF24"},
      {"IDirect3D11CaptureFramePoolStatics2", frame_pool_statics2,
       "589B103F-6BBC-5DF5-A991-02E28B3B66D5"},
      {"IDirect3D11CaptureFrame", capture_frame, "FA50C623-38DA-4B32-ACF3-FA9734AD800E"},
      {"TypedEventHandler<Direct3D11CaptureFramePool, IInspectable>", frame_arrived_handler,
       "51A947F7-79CF-5A3E-A3A5-1289CFA6DFE8"},
      {"IDirect3DDevice", direct3d_device, "A37624AB-8D5F-4650-9D3E-9EAE3D9BC670"},
      {"IDirect3DDxgiInterfaceAccess", dxgi_interface_access,
       "A9B3D012-3DF2-4EE3-B8D1-8695F457D3C1"},
      {"IClosable", closable, "30D5A829-7FA4-4026-83BB-D75BAE4EA99E"},
      {"IApiInformationStatics", api_information_statics, "997439FE-F681-4A11-B416-C13A47E8BA36"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.id), c.documented) << c.name;
}

// A parameterized interface has no identifier of its own in any header: the Windows Runtime
// derives it as a name-based (version 5) UUID of its signature, hashed with SHA-1 in the
// WinRT namespace.
TEST(WgcIds, FrameArrivedHandlerIsDerivedFromItsSignature) {
  const std::uint8_t winrt_namespace[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                            0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  // TypedEventHandler`2 is 9de1c534-6ae1-11e0-84e1-18a905bcc53f; the sender is the runtime
  // class, named with its default interface.
  const std::string signature =
      "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.Graphics.Capture."
      "Direct3D11CaptureFramePool;{" +
      text_of(frame_pool, false) + "});cinterface(IInspectable))";
  // One wrong character would change the whole hash. Checking the text first tells a bad signature
  // from a bad derivation.
  ASSERT_EQ(signature,
            "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.Graphics.Capture."
            "Direct3D11CaptureFramePool;{24eb6d22-1975-422e-82e7-780dbd8ddf24});"
            "cinterface(IInspectable))");

  // The namespace comes first, in the byte order of its text form, followed by the signature
  // without a closing null.
  std::vector<std::uint8_t> input(winrt_namespace, winrt_namespace + 16);
  input.insert(input.end(), signature.begin(), signature.end());
  std::uint8_t hash[SHA_DIGEST_LENGTH];
  SHA1(input.data(), input.size(), hash);

  InterfaceId derived{};
  // The first hash byte becomes the highest: 11 22 33 44 gives 0x11223344 whatever the byte order
  // of the machine. Widening before the shift keeps a byte of 0x80 or more out of the sign bit of
  // an int.
  derived.data1 = std::uint32_t{hash[0]} << 24 | std::uint32_t{hash[1]} << 16 |
                  std::uint32_t{hash[2]} << 8 | hash[3];
  derived.data2 = static_cast<std::uint16_t>(hash[4] << 8 | hash[5]);
  // The top four bits give way to the version: 0xCA3E would become 0x5A3E.
  derived.data3 = static_cast<std::uint16_t>(((hash[6] << 8 | hash[7]) & 0x0fff) | 0x5000);
  // Takes hash bytes 8 to 15; the last four of the 20 are not used.
  for (int i = 0; i < 8; ++i) derived.data4[i] = hash[8 + i];
  // The top two bits become 10, the UUID variant, so 0xE5 would turn into 0xA5.
  derived.data4[0] = static_cast<std::uint8_t>((derived.data4[0] & 0x3f) | 0x80);

  EXPECT_EQ(text_of(derived), text_of(frame_arrived_handler));
}

}  // namespace
}  // namespace ra::wgc
