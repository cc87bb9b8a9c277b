/*
 * Checks the reading of a room's first messages, the list of ICE servers drawn from its hello, and
 * the later room messages in both directions. read_hello_step sorts incoming text into a hello, a
 * refusal, something to skip or an error, and ice_server_list then works on the hello. The readers
 * are forgiving: a member of the wrong type falls back to a default and does not fail the message.
 * Written messages are compared as full text with sorted keys.
 */
#include <gtest/gtest.h>

#include "room/room_hello.hpp"
#include "room/room_message.hpp"

namespace ra {
namespace {

// A step of another kind is recorded as a failure and gives an empty RoomHello, so the test can go
// on.
RoomHello hello_of(const std::string& text) {
  auto step = read_hello_step(text);
  EXPECT_TRUE(step.ok()) << text;
  auto* hello = std::get_if<RoomHello>(&*step);
  EXPECT_NE(hello, nullptr) << text;
  return hello ? *hello : RoomHello{};
}

TEST(RoomHello, MembersAndTheJoinedLine) {
  RoomHello h = hello_of(
      R"({"type":"hello","jti":"j1","room":"acme/desk","subject":"Ann","role":"agent","peers":2,)"
      R"("media":{"mode":"webrtc"},"ice_servers":["stun:a"],"data":false})");
  EXPECT_EQ(joined_line(h),
            "room acme/desk joined as Ann (jti j1, role agent, peers 2, media webrtc, data false)");
  // Members of the wrong type fall back one by one: the subject to bearer, the role to guest and
  // the media mode to unknown. The double space after room comes from the empty room name.
  RoomHello bare = hello_of(R"({"type":"hello","subject":7,"role":null,"media":"x"})");
  EXPECT_EQ(joined_line(bare),
            "room  joined as bearer (jti , role guest, peers 0, media unknown, data false)");
}

TEST(RoomHello, PeersAndDataReadings) {
  struct Case {
    std::string members;
    std::uint64_t peers;
    bool data;
  };
  // A peer count that is negative or fractional becomes 0, and the full unsigned 64-bit range is
  // kept. data is true if the member is the boolean true or if caps lists "data", so caps wins
  // over data false. The string "true" does not count, and caps that is not a list is ignored.
  for (const Case& c : std::vector<Case>{
           {R"("peers":-1)", 0, false},
           {R"("peers":2.5)", 0, false},
           {R"("peers":18446744073709551615)", 18446744073709551615ull, false},
           {R"("caps":["jpeg","data"])", 0, true},
           {R"("data":false,"caps":["data"])", 0, true},
           {R"("data":"true")", 0, false},
           {R"("data":true,"caps":"data")", 0, true},
           {R"("caps":[1,"signal"])", 0, false},
       }) {
    RoomHello h = hello_of(R"({"type":"hello",)" + c.members + "}");
    EXPECT_EQ(h.peers, c.peers) << c.members;
    EXPECT_EQ(h.data, c.data) << c.members;
  }
}

TEST(RoomHello, MembersAlreadyInTheRoomWithTheNamesTheyGave) {
  RoomHello h = hello_of(
      R"({"type":"hello","peers":3,"members":[{"jti":"h1","name":" ","display_name":"Desk 7"},)"
      R"({"jti":"h2","role":"house","subject":"house:help"},{"jti":"h3","name":7},"odd"]})");
  // The blank name of h1 gives way to its display_name, and h2 has neither and shows its subject.
  // h3 has no usable name but keeps its place as nullopt, while the entry that is no object is
  // dropped, so four entries give three names.
  EXPECT_EQ(h.members,
            (std::vector<std::optional<std::string>>{"Desk 7", "house:help", std::nullopt}));
  EXPECT_TRUE(hello_of(R"({"type":"hello","peers":1,"members":{}})").members.empty());
}

TEST(RoomHello, StepsBeforeTheHello) {
  // Valid JSON that is neither a hello nor an error is skipped, even when it is not an object.
  // Text that does not parse is the case that fails.
  for (const char* skipped : {R"({"type":"welcome"})", R"({"type":"offer","sdp":"x"})", "[1,2]",
                              "42", R"({"type":5})", "{}"}) {
    auto step = read_hello_step(skipped);
    ASSERT_TRUE(step.ok()) << skipped;
    EXPECT_TRUE(std::holds_alternative<HelloSkipped>(*step)) << skipped;
  }
  auto refused = read_hello_step(R"({"type":"error","error":"no such room"})");
  EXPECT_EQ(std::get<HelloRefused>(*refused).text, "no such room");
  // An error message without a usable text still refuses, with the word "error" as its text.
  auto bare = read_hello_step(R"({"type":"error","error":3})");
  EXPECT_EQ(std::get<HelloRefused>(*bare).text, "error");
  auto broken = read_hello_step("{nope");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("room hello JSON: ")) << broken.error();
}

TEST(RoomHello, IceServerList) {
  RoomHello h =
      hello_of(R"({"type":"hello","ice_servers":["stun:one:1",)"
               R"({"urls":[5,"turn:t:3478?transport=tcp"],"username":"u","credential":"c"},)"
               R"({"urls":[]},{"urls":"turns:s:5349","username":7},{"nourls":1},null,3]})");
  // Servers from the hello come first and the extra ones follow. Of the seven entries three
  // survive: the plain string, the list without its 5, and the single url whose numeric username
  // is read as empty. Extra entries are trimmed and get "stun:" in front when they carry no
  // scheme, so " host:3478 " becomes stun:host:3478.
  std::vector<IceServer> list =
      ice_server_list(h, {" host:3478 ", "stuns:secure:5349", "stun:plain"});
  std::vector<IceServer> expected{
      {{"stun:one:1"}, {}, {}},        {{"turn:t:3478?transport=tcp"}, "u", "c"},
      {{"turns:s:5349"}, {}, {}},      {{"stun:host:3478"}, {}, {}},
      {{"stuns:secure:5349"}, {}, {}}, {{"stun:plain"}, {}, {}},
  };
  EXPECT_EQ(list, expected);

  // The built-in server is used when neither the hello nor the caller names one.
  std::vector<IceServer> builtin = ice_server_list(RoomHello{}, {});
  ASSERT_EQ(builtin.size(), 1u);
  EXPECT_EQ(builtin[0].urls, std::vector<std::string>{std::string(default_stun_server)});
  EXPECT_TRUE(default_stun_server.starts_with("stun:"));
  EXPECT_TRUE(default_stun_server.ends_with(":19302"));
}

TEST(RoomMessage, Reading) {
  RoomMessage offer = read_room_message(R"({"type":"offer","from_jti":"v","sdp":"v=0"})");
  EXPECT_EQ(offer.type, RoomMessage::Type::Offer);
  EXPECT_EQ(offer.from_jti, "v");
  EXPECT_EQ(offer.sdp, "v=0");
  // An empty sdp counts as absent.
  EXPECT_FALSE(read_room_message(R"({"type":"offer","sdp":""})").sdp);

  RoomMessage ice =
      read_room_message(R"({"type":"ice","candidate":{"candidate":"c","sdpMid":"0"}})");
  // The candidate is kept as JSON text, not as a parsed value. A missing one becomes the text
  // null.
  EXPECT_EQ(ice.candidate, R"({"candidate":"c","sdpMid":"0"})");
  EXPECT_EQ(read_room_message(R"({"type":"ice"})").candidate, "null");

  RoomMessage join = read_room_message(R"({"type":"join","from_jti":"h","subject":5,"name":"Bo"})");
  // A subject that is not a string reads as "?". The house name is taken from name, then from
  // display_name if name is blank, and stays unset if both are missing.
  EXPECT_EQ(join.subject, "?");
  EXPECT_EQ(join.house_name, "Bo");
  EXPECT_EQ(read_room_message(R"({"type":"join","name":"  ","display_name":"Desk 4"})").house_name,
            "Desk 4");
  EXPECT_FALSE(read_room_message(R"({"type":"join","subject":""})").house_name);

  RoomMessage data = read_room_message(R"({"type":"data","from":"x","payload":"p"})");
  EXPECT_EQ(data.sender, "x");
  EXPECT_EQ(data.encoding, "text");
  // from_jti wins over from when both are present.
  EXPECT_EQ(read_room_message(R"({"type":"data","from_jti":"a","from":"b","encoding":1})").sender,
            "a");
  // An absent encoding means text, but one of the wrong type reads as empty and so is not taken
  // for text.
  EXPECT_EQ(read_room_message(R"({"type":"data","encoding":1})").encoding, "");

  // Nothing here fails loudly; what cannot be used becomes Other. The last text repeats the key
  // type, so the whole message is refused, although one of the two values is offer.
  for (const char* other : {"not json", "[]", R"({"type":1})", R"({"type":"party"})",
                            R"({"type":"x","type":"offer"})"}) {
    EXPECT_EQ(read_room_message(other).type, RoomMessage::Type::Other) << other;
  }
}

TEST(RoomMessage, WrittenWithMembersInOrder) {
  EXPECT_EQ(answer_message("v", "v=0\r\n"), R"({"sdp":"v=0\r\n","to":"v","type":"answer"})");
  EXPECT_EQ(ice_message("v", Json::object({{"candidate", "c"}})),
            R"({"candidate":{"candidate":"c"},"to":"v","type":"ice"})");
  EXPECT_EQ(bye_message(), R"({"type":"bye"})");
  // Without a recipient the to member is left out, not written as null. The payload is carried as
  // given, so the caller has to encode it to match the named encoding.
  EXPECT_EQ(data_frame("text", "{}", std::nullopt),
            R"({"encoding":"text","payload":"{}","type":"data"})");
  EXPECT_EQ(data_frame("hex", "FF", "v"),
            R"({"encoding":"hex","payload":"FF","to":"v","type":"data"})");
}

}  // namespace
}  // namespace ra
