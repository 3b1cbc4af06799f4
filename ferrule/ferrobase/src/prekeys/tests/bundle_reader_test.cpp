// Reading the pre-key answer: bundles that parse, entries that are refused
// one at a time, ids in both encodings and the signed pre-key signature.
#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"

#include <functional>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/prekeys/key_request.h"
#include "ferrule/ferrobase/src/prekeys/tests/bundle_nodes.h"
#include "ferrule/ferrobase/src/prekeys/tests/signed_identity.h"

namespace ferrule::ferrobase::prekeys {
namespace {

using test::answer_with;
using test::bytes_node;
using test::DeviceKeys;
using test::UserParts;
using binary::Bytes;
using binary::NodeBuilder;

Jid device_jid(std::string_view user, std::uint16_t device, binary::JidServer server = binary::JidServer::Pn) {
  Jid jid;
  jid.user = binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

PreKeyFetchResult parse_ok(const Node& answer, const DeviceIdentityCheck* check = nullptr) {
  auto parsed = parse_prekey_bundles(answer, {}, check);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
  return parsed ? std::move(*parsed) : PreKeyFetchResult{};
}

TEST(PrekeyBundleReader, ReadsEveryFieldOfAGoodBundle) {
  const DeviceKeys keys(1);
  const auto jid = device_jid("111", 0);
  const auto result = parse_ok(answer_with({UserParts::of(keys).build(jid)}));
  ASSERT_EQ(result.bundles.size(), 1u);
  const auto& bundle = result.bundles.at(jid);
  EXPECT_EQ(bundle.registration_id, 0x01020304u);
  EXPECT_EQ(bundle.identity_key, keys.identity.public_key);
  EXPECT_EQ(bundle.pre_key_id, std::optional<std::uint32_t>(0x010203));
  EXPECT_EQ(bundle.pre_key_public, std::optional(keys.one_time.public_key));
  EXPECT_EQ(bundle.signed_pre_key_id, 0x000A0Bu);
  EXPECT_EQ(bundle.signed_pre_key_public, keys.signed_pre_key.public_key);
  EXPECT_EQ(bundle.signed_pre_key_signature, keys.signature);
  EXPECT_TRUE(result.rejected.empty());
}

TEST(PrekeyBundleReader, AnswerWithoutListFailsAndEmptyListYieldsNothing) {
  const auto missing = parse_prekey_bundles(NodeBuilder("iq").attr("type", "result").build(), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "<list> not found in pre-key response");
  const auto empty = parse_ok(answer_with({}));
  EXPECT_TRUE(empty.bundles.empty());
  EXPECT_TRUE(empty.rejected.empty());
}

struct MalformedCase {
  std::string name;
  std::function<void(UserParts&, const DeviceKeys&)> spoil;
  std::string error;  // the text read_bundle reports
};

TEST(PrekeyBundleReader, EachMalformedEntryCostsOnlyThatDevice) {
  using test::id3;
  const std::vector<MalformedCase> cases = {
      {"no registration", [](UserParts& p, const DeviceKeys&) { p.registration.reset(); },
       "Expected bytes in node content"},
      {"registration of 3 bytes", [](UserParts& p, const DeviceKeys&) { p.registration = Bytes{1, 2, 3}; },
       "Invalid registration ID length"},
      {"no identity", [](UserParts& p, const DeviceKeys&) { p.identity.reset(); }, "Expected bytes in node content"},
      {"identity of 33 bytes", [](UserParts& p, const DeviceKeys&) { p.identity = Bytes(33, 7); },
       "Invalid identity key length: got 33, expected 32"},
      {"one-time key without value",
       [](UserParts& p, const DeviceKeys& k) { p.key = std::vector<Node>{bytes_node("id", id3(k.one_time_id))}; },
       "Missing pre-key value"},
      {"one-time key of 31 bytes",
       [](UserParts& p, const DeviceKeys& k) {
         p.key = std::vector<Node>{bytes_node("id", id3(k.one_time_id)), bytes_node("value", Bytes(31, 1))};
       },
       "Invalid pre-key value length"},
      {"no signed pre-key", [](UserParts& p, const DeviceKeys&) { p.skey.reset(); }, "Missing signed prekey"},
      {"signed pre-key id of 2 bytes", [](UserParts& p, const DeviceKeys&) { (*p.skey)[0] = bytes_node("id", {0, 1}); },
       "Signed pre-key is missing ID or value"},
      {"signed pre-key without signature", [](UserParts& p, const DeviceKeys&) { p.skey->pop_back(); },
       "Missing signed pre-key signature"},
      {"signature of 63 bytes",
       [](UserParts& p, const DeviceKeys&) { p.skey->back() = bytes_node("signature", Bytes(63, 1)); },
       "Invalid signature length"},
      {"signature by another key",
       [](UserParts& p, const DeviceKeys&) {
         const DeviceKeys other(9);
         p.skey->back() = bytes_node("signature", test::bytes_of(other.signature));
       },
       "Signed pre-key signature does not verify against the identity key"},
      {"identity swapped for another device's",
       [](UserParts& p, const DeviceKeys&) {
         const DeviceKeys other(9);
         p.identity = test::bytes_of(other.identity.public_key);
       },
       "Signed pre-key signature does not verify against the identity key"},
  };
  const DeviceKeys good_keys(2);
  const DeviceKeys bad_keys(3);
  const auto good = device_jid("222", 0);
  const auto bad = device_jid("333", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = UserParts::of(bad_keys);
    c.spoil(parts, bad_keys);
    const Node bad_user = parts.build(bad);
    const auto direct = read_bundle(bad_user.as_ref(), bad, std::nullopt, nullptr);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message(), c.error);

    const auto result = parse_ok(answer_with({bad_user, UserParts::of(good_keys).build(good)}));
    EXPECT_EQ(result.bundles.size(), 1u);
    EXPECT_TRUE(result.bundles.contains(good));
    EXPECT_FALSE(result.bundles.contains(bad));
  }
}

TEST(PrekeyBundleReader, PreKeyIdEncodings) {
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(decode_pre_key_id(Bytes{1, 2, 3}), 66051u);
  EXPECT_EQ(decode_pre_key_id(text(" 1a2 ")), 418u);
  EXPECT_EQ(decode_pre_key_id(text("01A2")), 418u);
  EXPECT_EQ(decode_pre_key_id(text("+0ff")), 255u);
  EXPECT_EQ(decode_pre_key_id(text("1A2")), 3227954u);  // three bytes are always a number
  EXPECT_EQ(decode_pre_key_id(text("FFFFFFFF")), 0xFFFFFFFFu);
  EXPECT_EQ(decode_pre_key_id(Bytes{0, 1}), std::nullopt);
  EXPECT_EQ(decode_pre_key_id(text("100000000")), std::nullopt);
  EXPECT_EQ(decode_pre_key_id(text("    ")), std::nullopt);
  EXPECT_EQ(decode_pre_key_id(text("xyz1")), std::nullopt);
  EXPECT_EQ(decode_pre_key_id(Bytes{}), std::nullopt);
  EXPECT_EQ(decode_pre_key_id(Bytes{0xC3, 0xA9, 0x31, 0x32}), std::nullopt);
}

TEST(PrekeyBundleReader, UnreadableOneTimeIdDropsOnlyTheOneTimeKey) {
  const DeviceKeys keys(4);
  auto parts = UserParts::of(keys);
  (*parts.key)[0] = bytes_node("id", Bytes{0, 1});
  const auto jid = device_jid("444", 0);
  const auto result = parse_ok(answer_with({parts.build(jid)}));
  ASSERT_TRUE(result.bundles.contains(jid));
  EXPECT_FALSE(result.bundles.at(jid).pre_key_id.has_value());
  EXPECT_FALSE(result.bundles.at(jid).pre_key_public.has_value());
}

TEST(PrekeyBundleReader, KeysMayComeInsideAKeysContainer) {
  const DeviceKeys keys(5);
  auto parts = UserParts::of(keys);
  parts.in_keys_container = true;
  const auto jid = device_jid("555", 0);
  const auto result = parse_ok(answer_with({parts.build(jid)}));
  ASSERT_TRUE(result.bundles.contains(jid));
  EXPECT_EQ(result.bundles.at(jid).identity_key, keys.identity.public_key);
}

TEST(PrekeyBundleReader, RefusedDevicesAndUnusableEntries) {
  const DeviceKeys keys(6);
  const auto refused = device_jid("666", 3);
  const auto unreadable = device_jid("667", 0);
  std::vector<Node> users;
  users.push_back(NodeBuilder("user").attr_jid("jid", refused)
                      .children({NodeBuilder("error").attr("code", "406").build(),
                                 NodeBuilder("registration").bytes(Bytes{0, 0, 0, 1}).build()})
                      .build());
  users.push_back(NodeBuilder("user").attr_jid("jid", unreadable)
                      .children({NodeBuilder("error").attr("code", "70000").build()})
                      .build());
  users.push_back(NodeBuilder("user").attr("jid", "not a jid").build());
  users.push_back(NodeBuilder("user").build());
  users.push_back(NodeBuilder("other").attr_jid("jid", device_jid("668", 0)).build());
  const auto result = parse_ok(answer_with(std::move(users)));
  EXPECT_TRUE(result.bundles.empty());
  ASSERT_EQ(result.rejected.size(), 1u);
  EXPECT_EQ(result.rejected[0].first, refused);
  EXPECT_EQ(result.rejected[0].second, 406);
}

TEST(PrekeyBundleReader, DeviceInUserTextIsNormalised) {
  EXPECT_EQ(normalize_device_jid(device_jid("123:4", 0)), device_jid("123", 4));
  EXPECT_EQ(normalize_device_jid(device_jid("123:4", 0, binary::JidServer::Lid)),
            device_jid("123", 4, binary::JidServer::Lid));
  EXPECT_EQ(normalize_device_jid(device_jid("123:", 0)), device_jid("123:", 0));
  EXPECT_EQ(normalize_device_jid(device_jid("123:x", 0)), device_jid("123:x", 0));
  EXPECT_EQ(normalize_device_jid(device_jid("123:70000", 0)), device_jid("123:70000", 0));
  EXPECT_EQ(normalize_device_jid(device_jid("123:4", 0, binary::JidServer::Group)),
            device_jid("123:4", 0, binary::JidServer::Group));
  EXPECT_EQ(normalize_device_jid(device_jid("123:4", 2)), device_jid("123:4", 2));
}

TEST(PrekeyBundleReader, LaterEntryForTheSameDeviceWins) {
  const DeviceKeys first(7);
  const DeviceKeys second(8);
  const auto jid = device_jid("777", 0);
  const auto result = parse_ok(answer_with({UserParts::of(first).build(jid), UserParts::of(second).build(jid)}));
  ASSERT_EQ(result.bundles.size(), 1u);
  EXPECT_EQ(result.bundles.at(jid).identity_key, second.identity.public_key);
}

TEST(PrekeyBundleReader, CompanionSignedIdentityGoesThroughTheCheck) {
  const DeviceKeys keys(10);
  const auto companion = device_jid("888", 2);
  auto parts = UserParts::of(keys);
  parts.device_identity = Bytes{9, 9, 9};

  DeviceIdentityVerdict verdict = DeviceIdentityVerdict::Invalid;
  int calls = 0;
  std::optional<PublicKey32> seen_account_key;
  const DeviceIdentityCheck check = [&](ByteView signed_identity, const PublicKey32& identity_key,
                                        const std::optional<PublicKey32>& account_key, const Jid& device) {
    ++calls;
    EXPECT_EQ(Bytes(signed_identity.begin(), signed_identity.end()), (Bytes{9, 9, 9}));
    EXPECT_EQ(identity_key, keys.identity.public_key);
    EXPECT_EQ(device, companion);
    seen_account_key = account_key;
    return verdict;
  };
  const auto answer = answer_with({parts.build(companion)});
  KnownAccountKeys known;
  known[companion] = PublicKey32{42};

  auto refused = parse_prekey_bundles(answer, known, &check);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->bundles.empty());
  EXPECT_EQ(seen_account_key, std::optional(PublicKey32{42}));
  const auto direct = read_bundle(answer.children()->front().children()->front().as_ref(), companion, std::nullopt,
                                  &check);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "device-identity ADV validation failed for companion " + companion.to_string());

  verdict = DeviceIdentityVerdict::Valid;
  const auto valid = parse_prekey_bundles(answer, known, &check);
  ASSERT_TRUE(valid.has_value());
  EXPECT_TRUE(valid->bundles.contains(companion));

  // An identity that carries no account key while none is known cannot be
  // checked: the companion is refused.
  verdict = DeviceIdentityVerdict::NoAccountKey;
  const auto unverifiable = read_bundle(answer.children()->front().children()->front().as_ref(), companion,
                                        std::nullopt, &check);
  ASSERT_FALSE(unverifiable.has_value());
  EXPECT_EQ(unverifiable.error().kind(), PrekeyBundleError::Kind::DeviceIdentityUnverifiable);
  // With no key known and no primary in the answer the companion is
  // refused before any check: nothing could vouch for the key it carries.
  verdict = DeviceIdentityVerdict::Valid;
  EXPECT_TRUE(parse_prekey_bundles(answer, {}, &check)->bundles.empty());
  EXPECT_EQ(calls, 4);

  // A primary device is never checked.
  calls = 0;
  verdict = DeviceIdentityVerdict::Invalid;
  const auto primary = device_jid("888", 0);
  EXPECT_TRUE(parse_ok(answer_with({parts.build(primary)}), &check).bundles.contains(primary));
  EXPECT_EQ(calls, 0);
}

TEST(PrekeyBundleReader, CompanionWithoutSignedIdentityIsRefusedAndTheRestKept) {
  const DeviceKeys keys(11);
  const DeviceKeys other(12);
  const auto companion = device_jid("889", 3);
  const auto primary = device_jid("889", 0);
  const auto parts = UserParts::of(keys);  // no <device-identity>
  const auto result = parse_ok(answer_with({parts.build(companion), UserParts::of(other).build(primary)}));
  EXPECT_FALSE(result.bundles.contains(companion));
  EXPECT_TRUE(result.bundles.contains(primary));
  const auto direct = read_bundle(parts.build(companion).as_ref(), companion, std::nullopt, nullptr);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "prekey bundle for companion " + companion.to_string() + " omits <device-identity>");
}

// A companion's identity must be signed by an account key the caller trusts
// or, when it trusts none yet, by the identity of the account's primary
// device in the same answer; the key the identity carries never vouches
// for itself.
TEST(PrekeyBundleReader, DefaultCheckVerifiesTheSignedIdentityWithGeneratedKeys) {
  DeviceKeys keys(13);
  const DeviceKeys primary_keys(14);
  const DeviceKeys stranger_keys(15);
  const auto& account = primary_keys.identity;
  const auto& stranger = stranger_keys.identity;
  const auto companion = device_jid("890", 4);
  const auto primary = device_jid("890", 0);
  const auto other_primary = device_jid("891", 0);

  const struct {
    std::string name;
    Bytes signed_identity;
    KnownAccountKeys known;
    std::optional<Jid> primary_in_answer;
    bool accepted;
  } cases[] = {
      {"signed by its account, whose primary is in the answer",
       test::make_signed_identity(account, keys.identity, keys.random), {}, primary, true},
      {"account key known to the caller",
       test::make_signed_identity(account, keys.identity, keys.random, {.carry_account_key = false}),
       {{companion, account.public_key}}, std::nullopt, true},
      {"no account key anywhere",
       test::make_signed_identity(account, keys.identity, keys.random, {.carry_account_key = false}), {},
       std::nullopt, false},
      {"only the key it carries", test::make_signed_identity(account, keys.identity, keys.random), {}, std::nullopt,
       false},
      {"only another account's primary in the answer", test::make_signed_identity(account, keys.identity, keys.random),
       {}, other_primary, false},
      {"signed by another account than the known one", test::make_signed_identity(stranger, keys.identity, keys.random),
       {{companion, account.public_key}}, std::nullopt, false},
      {"signed by another account than the primary in the answer",
       test::make_signed_identity(stranger, keys.identity, keys.random), {}, primary, false},
      {"account signature altered",
       test::make_signed_identity(account, keys.identity, keys.random, {.tamper_account_signature = true}), {},
       primary, false},
      {"signed for another device", test::make_signed_identity(account, stranger, keys.random), {}, primary, false},
  };
  for (const auto& c : cases) {
    auto parts = UserParts::of(keys);
    parts.device_identity = c.signed_identity;
    parts.in_keys_container = true;
    std::vector<Node> users{parts.build(companion)};
    if (c.primary_in_answer) users.push_back(UserParts::of(primary_keys).build(*c.primary_in_answer));
    const auto parsed = parse_prekey_bundles(answer_with(std::move(users)), c.known);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed->bundles.contains(companion), c.accepted) << c.name;
  }

  // The primary may come before its companion, and a companion on the LID
  // server belongs to the primary on that server.
  const auto lid_companion = device_jid("890", 4, binary::JidServer::Lid);
  auto parts = UserParts::of(keys);
  parts.device_identity = test::make_signed_identity(account, keys.identity, keys.random);
  const auto lid_answer = answer_with({UserParts::of(primary_keys).build(device_jid("890", 0, binary::JidServer::Lid)),
                                       parts.build(lid_companion)});
  const auto lid_parsed = parse_prekey_bundles(lid_answer, {});
  ASSERT_TRUE(lid_parsed.has_value());
  EXPECT_TRUE(lid_parsed->bundles.contains(lid_companion));
  const auto cross_server = parse_prekey_bundles(
      answer_with({UserParts::of(primary_keys).build(primary), parts.build(lid_companion)}), {});
  ASSERT_TRUE(cross_server.has_value());
  EXPECT_FALSE(cross_server->bundles.contains(lid_companion)) << "a phone-number primary vouched for a LID companion";
}

TEST(PrekeyFetchRequest, ListsEveryDeviceWithTheReason) {
  const std::vector<Jid> devices = {device_jid("1", 0), device_jid("2", 5, binary::JidServer::Lid)};
  const auto query = build_prekey_fetch_iq(devices, "identity");
  EXPECT_EQ(query.namespace_, "encrypt");
  EXPECT_EQ(query.type, iq::IqType::Get);
  EXPECT_EQ(query.to, iq::server_jid());
  EXPECT_EQ(query.timeout, std::optional<std::chrono::nanoseconds>(kPrekeyFetchTimeout));
  ASSERT_TRUE(query.content.has_value());
  const auto& top = std::get<std::vector<Node>>(*query.content);
  ASSERT_EQ(top.size(), 1u);
  const Node& key = top[0];
  EXPECT_EQ(key.tag.view(), "key");
  EXPECT_TRUE(key.attrs.empty());
  ASSERT_EQ(key.children()->size(), 2u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Node& user = (*key.children())[i];
    EXPECT_EQ(user.tag.view(), "user");
    ASSERT_NE(user.attrs.find("jid"), nullptr);
    ASSERT_NE(user.attrs.find("jid")->jid(), nullptr);
    EXPECT_EQ(*user.attrs.find("jid")->jid(), devices[i]);
    EXPECT_EQ(user.attr_str("reason")->str(), "identity");
  }
  const auto plain = build_key_request_node(devices, std::nullopt);
  EXPECT_EQ(plain.children()->front().attrs.find("reason"), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::prekeys
