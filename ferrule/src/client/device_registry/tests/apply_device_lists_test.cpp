// Applying a usync device answer to the registry: the key-index list's
// filter, key indexes kept from the stored list, a changed account identity
// resetting the old list, the three modes, and answers whose key-index list
// does not decode being refused.
#include "ferrule/src/client/device_registry/apply_device_lists.h"

#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/device_registry/key_index_list.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

namespace usync = ferrule::ferrobase::iq::usync;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ApplyResult = std::expected<std::vector<Jid>, GeneralError>;

class ApplyDeviceListsTest : public RegistryFixture {
 protected:
  static usync::UserDeviceList answered(const Jid& jid, std::vector<usync::UsyncDevice> devices,
                                        std::optional<ferrule::ferrobase::binary::Bytes> key_list,
                                        std::optional<std::string> hash = "h") {
    return usync::UserDeviceList{
        .devices = std::move(devices), .hash = std::move(hash), .key_index_bytes = std::move(key_list), .jid = jid};
  }
  static usync::UsyncDevice dev(std::uint16_t id, std::optional<std::uint32_t> key_index = std::nullopt) {
    return usync::UsyncDevice{.key_index = key_index, .id = id, .is_hosted = false};
  }
  ApplyResult apply(std::vector<usync::UserDeviceList> lists, RefreshMode mode) {
    usync::UsyncDeviceLists answer;
    answer.lists = std::move(lists);
    std::vector<Jid> requested;
    for (const auto& list : answer.lists) requested.push_back(list.jid.to_bare());
    auto held = drive(registry_.topology->lock());
    auto out = drive(apply_device_list_result(registry_, std::move(answer), std::move(requested), mode));
    held.release();
    return out;
  }
  DeviceList stored_list(std::vector<DeviceInfo> devices, std::optional<std::int32_t> raw_id) {
    DeviceList list;
    list.user = alice_.user.str();
    list.devices = std::move(devices);
    list.timestamp = 1'700'000'000;
    list.raw_id = raw_id;
    return list;
  }
  std::vector<std::uint16_t> ids_of(const std::optional<DeviceList>& list) {
    std::vector<std::uint16_t> ids;
    if (list) {
      for (const auto& device : list->devices) ids.push_back(device.device_id);
    }
    return ids;
  }

  const Jid alice_ = pn("15550001");
};

TEST_F(ApplyDeviceListsTest, TheKeyIndexListDropsCompanionsItDoesNotAcceptButNeverThePrimary) {
  // Valid indexes 2 and 5, current index 5: 2 and anything above 5 pass.
  const auto out = apply({answered(alice_, {dev(0), dev(1, 2), dev(2, 3), dev(3, 7), dev(4)},
                                   key_index_bytes(9, {2, 5}))},
                         RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_THAT(*out, ElementsAre(alice_.with_device(0), alice_.with_device(1), alice_.with_device(3)));
  const auto row = stored_row(alice_.user.str());
  EXPECT_THAT(ids_of(row), ElementsAre(0, 1, 3));
  ASSERT_TRUE(row && row->raw_id);
  EXPECT_EQ(static_cast<std::uint32_t>(*row->raw_id), 9u);
}

TEST_F(ApplyDeviceListsTest, AnAnsweredDeviceWithoutKeyIndexKeepsTheStoredOne) {
  put_row(stored_list({{.device_id = 0}, {.device_id = 4, .key_index = 6, .is_hosted = false}}, 9));
  const auto out = apply({answered(alice_, {dev(0), dev(4)}, key_index_bytes(9, {6}))}, RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  const auto row = stored_row(alice_.user.str());
  ASSERT_TRUE(row);
  ASSERT_EQ(row->devices.size(), 2u);
  EXPECT_EQ(row->devices[1].key_index, std::optional<std::uint32_t>(6));
  EXPECT_THAT(store_->deleted_sender_key_rows, IsEmpty()) << "nothing left the list";
}

TEST_F(ApplyDeviceListsTest, AChangedRawIdResetsTheOldListAndKeepsNoOldKeyIndex) {
  put_row(stored_list({{.device_id = 0}, {.device_id = 4, .key_index = 6, .is_hosted = false}}, 9));
  // Device 4 answered without a key index: after the identity change the
  // old one is not trusted, so the filter drops it.
  const auto out = apply({answered(alice_, {dev(0), dev(4), dev(5, 1)}, key_index_bytes(10, {1}))},
                         RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();

  EXPECT_THAT(*out, ElementsAre(alice_.with_device(0), alice_.with_device(5)));
  const auto row = stored_row(alice_.user.str());
  EXPECT_THAT(ids_of(row), ElementsAre(0, 5));
  EXPECT_EQ(static_cast<std::uint32_t>(*row->raw_id), 10u);
  // The old companion's sender-key rows are gone under all four forms.
  EXPECT_EQ(store_->deleted_sender_key_rows,
            (std::vector<std::string>{"15550001:4@u.zaravuzu.net", "15550001:4@lid", "15550001:4@hosted",
                                      "15550001:4@hosted.lid"}));
}

TEST_F(ApplyDeviceListsTest, NoValidDevicesPerMode) {
  struct Case {
    RefreshMode mode;
    bool raw_id_changes;
    bool fails;
    bool row_kept;
    std::size_t sender_key_rows_deleted;
  };
  // Device 0 is not answered; companion 3 is not accepted: nothing is left.
  const std::vector<Case> cases = {
      {RefreshMode::Authoritative, true, true, true, 0},
      {RefreshMode::Simple, false, false, true, 0},
      {RefreshMode::Simple, true, false, false, 4},  // reset and invalidated
      {RefreshMode::RegistryOnly, true, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + (c.raw_id_changes ? 1 : 0));
    put_row(stored_list({{.device_id = 0}, {.device_id = 2, .key_index = 2, .is_hosted = false}}, 9));
    drive_void(registry_.topology->drop(alice_.user.str()));
    store_->deleted_sender_key_rows.clear();
    const auto out = apply({answered(alice_, {dev(3, 1)}, key_index_bytes(c.raw_id_changes ? 10 : 9, {2}))}, c.mode);
    EXPECT_EQ(!out, c.fails);
    if (!out) {
      EXPECT_EQ(out.error().message(), std::string(kNoValidDevices) + alice_.to_string());
    } else {
      EXPECT_THAT(*out, IsEmpty());
    }
    const auto row = stored_row(alice_.user.str());
    EXPECT_EQ(row.has_value(), c.row_kept);
    if (row) {
      EXPECT_THAT(ids_of(row), ElementsAre(0, 2)) << "the stored list stays as it was";
    }
    EXPECT_EQ(store_->deleted_sender_key_rows.size(), c.sender_key_rows_deleted);
  }
}

TEST_F(ApplyDeviceListsTest, AKeyIndexListThatDoesNotDecodeIsRefusedAndTheStoredListStays) {
  put_row(stored_list({{.device_id = 0}, {.device_id = 2, .key_index = 2, .is_hosted = false}}, 9));
  const auto journal_before = registry_.topology->journal().current();
  const auto out = apply({answered(alice_, {dev(0), dev(2, 2), dev(7, 7)}, ferrule::ferrobase::binary::Bytes{1, 2, 3})},
                         RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_THAT(*out, IsEmpty());
  EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0, 2));
  EXPECT_EQ(registry_.topology->journal().current(), journal_before) << "nothing changed";
}

TEST_F(ApplyDeviceListsTest, RegistryOnlyWritesButReturnsNothing) {
  const auto out = apply({answered(alice_, {dev(0), dev(1, 1)}, key_index_bytes(1, {1}))}, RefreshMode::RegistryOnly);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, IsEmpty());
  EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0, 1));
  ASSERT_TRUE(cached(alice_.user.str()));
}

TEST_F(ApplyDeviceListsTest, WithTheAccountKeyKnownOnlyAListItSignedIsTaken) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x52);
  const crypto::CurvePrivateKey account(secret);
  const auto public_key = account.public_key();
  auto signal_cache = ferrule::ferrobase::store::SignalCache::create();
  const auto primary = std::string(ferrule::ferrobase::libsignal::protocol::with_jid(alice_.with_device(0)).text());
  drive_void(signal_cache->put_identity(primary, ferrule::ferrobase::binary::Bytes(public_key.begin(), public_key.end())));
  registry_.client = Client::create({.runtime = runtime_, .signal_cache = signal_cache});

  const auto sign = [&](std::uint32_t raw_id, std::vector<std::uint32_t> indexes) {
    const auto draft = decode_key_index_list(key_index_bytes(raw_id, indexes));
    std::array<std::uint8_t, 32> seed{};
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
    const ferrule::ferrobase::binary::ByteView pieces[] = {draft->signed_message};
    const auto signature = crypto::xeddsa_sign(account, pieces, random);
    return key_index_bytes(raw_id, std::move(indexes), std::string(signature.begin(), signature.end()));
  };

  // Signed by someone else (all-zero signature): refused, nothing stored.
  const auto forged = apply({answered(alice_, {dev(0), dev(3, 3)}, key_index_bytes(1, {3}))}, RefreshMode::Simple);
  ASSERT_TRUE(forged);
  EXPECT_TRUE(forged->empty());
  EXPECT_FALSE(stored_row(alice_.user.str()).has_value());

  const auto genuine = apply({answered(alice_, {dev(0), dev(3, 3)}, sign(1, {3}))}, RefreshMode::Simple);
  ASSERT_TRUE(genuine) << genuine.error().chain_text();
  EXPECT_THAT(*genuine, ElementsAre(alice_.with_device(0), alice_.with_device(3)));
  EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0, 3));
}

TEST_F(ApplyDeviceListsTest, ADeviceThatLeftTheListLeavesTheInMemorySenderKeyRecordsToo) {
  namespace skd = ferrule::sender_key_device_cache;
  auto caches = std::make_shared<cache::ClientCaches>(cache::build_client_caches({}));
  caches->sender_keys = std::make_shared<skd::SenderKeyCaches>();
  ASSERT_TRUE(client_->install_caches(caches));
  const auto& records = caches->sender_keys->sender_key_devices();
  const std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus> rows = {
      {.device_jid = "15550001@u.zaravuzu.net", .has_key = true},
      {.device_jid = "15550001:4@u.zaravuzu.net", .has_key = true}};
  const auto loader = [rows](std::string) -> Task<skd::RecordRef> { co_return skd::load(rows); };
  drive(skd::get_or_load(records, "group-1", loader));
  ASSERT_EQ(drive(records.table().entry_count()), 1u);

  put_row(stored_list({{.device_id = 0}, {.device_id = 4, .key_index = 4, .is_hosted = false}}, 9));
  const auto out = apply({answered(alice_, {dev(0)}, key_index_bytes(9, {}))}, RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(store_->deleted_sender_key_rows.size(), 4u);
  EXPECT_EQ(drive(records.table().entry_count()), 0u) << "the group's record named device 4 and was dropped";
}

TEST_F(ApplyDeviceListsTest, AChangedRawIdDeletesTheOldCompanionsSessionsUnderEveryForm) {
  auto signal_cache = ferrule::ferrobase::store::SignalCache::create();
  registry_.client = Client::create({.runtime = runtime_, .signal_cache = signal_cache});
  const auto address = [&](JidServer server, std::uint16_t id) {
    return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(device(alice_, id, server)).text());
  };
  const std::vector<std::string> companion = {address(JidServer::Pn, 4), address(JidServer::Lid, 4),
                                              address(JidServer::Hosted, 4), address(JidServer::HostedLid, 4)};
  for (const auto& text : companion) {
    drive_void(signal_cache->put_session(text, ferrule::ferrobase::store::testing::make_record(1)));
  }
  drive_void(signal_cache->put_session(address(JidServer::Pn, 0), ferrule::ferrobase::store::testing::make_record(2)));

  put_row(stored_list({{.device_id = 0}, {.device_id = 4, .key_index = 4, .is_hosted = false}}, 9));
  const auto before = signal_cache->change_log().last_seq;
  const auto out = apply({answered(alice_, {dev(0)}, key_index_bytes(10, {}))}, RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_FALSE(signal_cache->identity_unchanged_since(before, alice_.user.str()))
      << "readers of the user's keys learn that its sessions were removed";
  EXPECT_EQ(signal_cache->change_log().in_flight, 0u) << "the change ended after the flush";
  for (const auto& text : companion) {
    const auto has = drive(signal_cache->contains_session(*store_, text));
    ASSERT_TRUE(has);
    EXPECT_FALSE(*has) << text;
  }
  const auto primary = drive(signal_cache->contains_session(*store_, address(JidServer::Pn, 0)));
  ASSERT_TRUE(primary);
  EXPECT_TRUE(*primary) << "the primary's session stays";
}

TEST(KeyIndexListTest, DecodesAcceptsAndVerifiesTheAccountSignature) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x41);
  const crypto::CurvePrivateKey account(secret);
  const auto public_key = account.public_key();

  // Sign the encoded list the way the account does.
  const auto unsigned_bytes = key_index_bytes(4, {2, 5});
  const auto unsigned_list = decode_key_index_list(unsigned_bytes);
  ASSERT_TRUE(unsigned_list);
  const ferrule::ferrobase::binary::ByteView pieces[] = {unsigned_list->signed_message};
  const auto signature = crypto::xeddsa_sign(account, pieces, random);
  const auto signed_bytes = key_index_bytes(4, {2, 5}, std::string(signature.begin(), signature.end()));
  const auto list = decode_key_index_list(signed_bytes);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->raw_id, 4u);
  EXPECT_EQ(list->current_index, 5u);
  EXPECT_TRUE(list->verify(public_key));
  std::vector<std::uint8_t> with_type{0x05};
  with_type.insert(with_type.end(), public_key.begin(), public_key.end());
  EXPECT_TRUE(list->verify(with_type));
  auto other = public_key;
  other[0] ^= 1;
  EXPECT_FALSE(list->verify(other));
  EXPECT_FALSE(unsigned_list->verify(public_key));

  struct Case {
    std::optional<std::uint32_t> index;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {1, false}, {2, true}, {3, false}, {5, true}, {6, true}}) {
    EXPECT_EQ(key_index_accepted(*list, c.index), c.accepted) << (c.index ? *c.index : 999);
  }
  EXPECT_FALSE(decode_key_index_list(ferrule::ferrobase::binary::Bytes{1, 2, 3}));
  EXPECT_FALSE(decode_key_index_list(ferrule::ferrobase::binary::Bytes{}));
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
