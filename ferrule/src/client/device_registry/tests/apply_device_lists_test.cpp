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
#include "ferrule/src/client/device_registry/key_index_watermarks.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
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
  EXPECT_THAT(*out, ElementsAre(alice_.with_device(0), alice_.with_device(2))) << "the last verified list answers";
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

  registry_.account_key = {};  // the pinned identity of alice's primary decides
  const auto sign = [&](std::uint32_t raw_id, std::vector<std::uint32_t> indexes) {
    return key_index_bytes(raw_id, std::move(indexes), {.signer = &account});
  };

  // Signed by another account: refused, nothing stored; the primary alone
  // is answered.
  const auto forged = apply({answered(alice_, {dev(0), dev(3, 3)}, key_index_bytes(1, {3}))}, RefreshMode::Simple);
  ASSERT_TRUE(forged);
  EXPECT_THAT(*forged, ElementsAre(alice_.with_device(0)));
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

TEST_F(ApplyDeviceListsTest, AListThatFailsItsChecksIsRefusedAndTheLastVerifiedOneStays) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  std::array<std::uint8_t, 32> other_secret{};
  other_secret.fill(0x44);
  const crypto::CurvePrivateKey stranger(other_secret);
  constexpr std::uint64_t kVerifiedAt = 1'700'000'100;

  struct Case {
    std::string name;
    std::optional<ferrule::ferrobase::binary::Bytes> key_list;
    bool account_key_known;
    std::string why;  // empty: the authoritative apply answers as well
  };
  const std::vector<Case> cases = {
      {"signed by another account", key_index_bytes(9, {2, 7}, {.timestamp = kVerifiedAt + 5, .signer = &stranger}),
       true, "its key-index list is not signed by the account"},
      {"signature altered", key_index_bytes(9, {2, 7}, {.signature = std::string(64, '\x01'), .timestamp = kVerifiedAt}),
       true, "its key-index list is not signed by the account"},
      {"older than the last verified list", key_index_bytes(9, {2, 7}, {.timestamp = kVerifiedAt - 1}), true,
       "its key-index list is older than the last verified one"},
      {"companions without a key-index list", std::nullopt, true,
       "it names companion devices without a key-index list"},
      {"does not decode", ferrule::ferrobase::binary::Bytes{0x0A, 0x05, 1}, true, "its key-index list does not decode"},
      {"no account key pinned yet", key_index_bytes(9, {2, 7}, {.timestamp = kVerifiedAt + 5}), false, ""},
  };
  for (const auto mode : {RefreshMode::Simple, RefreshMode::Authoritative, RefreshMode::RegistryOnly}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " in mode " + std::to_string(static_cast<int>(mode)));
      // A verified list of devices 0 and 2 sets the mark and the stored row.
      registry_.account_key = [](Jid) -> Task<std::optional<std::array<std::uint8_t, 32>>> {
        co_return test_account().public_key();
      };
      ASSERT_TRUE(apply({answered(alice_, {dev(0), dev(2, 2)}, key_index_bytes(9, {2}, {.timestamp = kVerifiedAt}))},
                        RefreshMode::Simple));
      if (!c.account_key_known) {
        registry_.account_key = [](Jid) -> Task<std::optional<std::array<std::uint8_t, 32>>> { co_return std::nullopt; };
      }
      const auto journal_before = registry_.topology->journal().current();
      store_->deleted_sender_key_rows.clear();

      // The answer adds device 7 and drops device 2.
      const auto out = apply({answered(alice_, {dev(0), dev(7, 7)}, c.key_list)}, mode);
      if (mode == RefreshMode::Authoritative && !c.why.empty()) {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), std::string(kRefusedDeviceList) + alice_.to_string() + ": " + c.why);
      } else {
        ASSERT_TRUE(out) << out.error().chain_text();
        if (mode == RefreshMode::RegistryOnly) {
          EXPECT_THAT(*out, IsEmpty());
        } else {
          EXPECT_THAT(*out, ElementsAre(alice_.with_device(0), alice_.with_device(2))) << "the last verified list";
        }
      }
      EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0, 2)) << "the stored list is not replaced";
      const auto in_cache = cached(alice_.user.str());
      ASSERT_TRUE(in_cache);
      EXPECT_EQ(in_cache->devices.size(), 2u);
      EXPECT_EQ(registry_.topology->journal().current(), journal_before) << "nothing was recorded";
      EXPECT_THAT(store_->deleted_sender_key_rows, IsEmpty()) << "device 2 was not forgotten";
    }
  }
}

TEST_F(ApplyDeviceListsTest, WithoutAnAccountKeyOnlyThePrimaryIsAnsweredAndNothingIsStored) {
  registry_.account_key = [](Jid) -> Task<std::optional<std::array<std::uint8_t, 32>>> { co_return std::nullopt; };
  for (const auto mode : {RefreshMode::Simple, RefreshMode::Authoritative}) {
    const auto out = apply({answered(alice_, {dev(0), dev(3, 3)}, key_index_bytes(1, {3}))}, mode);
    ASSERT_TRUE(out) << out.error().chain_text();
    EXPECT_THAT(*out, ElementsAre(alice_.with_device(0)));
    EXPECT_FALSE(stored_row(alice_.user.str()).has_value());
    EXPECT_FALSE(cached(alice_.user.str()));
  }
  // An answer naming no primary leaves nothing to send to: the
  // authoritative apply fails as for a list with no valid devices.
  const auto none = apply({answered(alice_, {dev(3, 3)}, key_index_bytes(1, {3}))}, RefreshMode::Authoritative);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), std::string(kNoValidDevices) + alice_.to_string());
  // A primary alone needs no key-index list.
  registry_.account_key = {};
  const auto primary = apply({answered(alice_, {dev(0)}, std::nullopt)}, RefreshMode::Simple);
  ASSERT_TRUE(primary) << primary.error().chain_text();
  EXPECT_THAT(*primary, ElementsAre(alice_.with_device(0)));
  EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0));
}

TEST_F(ApplyDeviceListsTest, TheAccountKeyPinnedUnderTheLidVouchesForAListAnsweredByPhoneNumber) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x61);
  const crypto::CurvePrivateKey account(secret);
  const auto public_key = account.public_key();
  const Jid alice_lid = lid("88001");
  learn_pair(alice_lid.user.str(), alice_.user.str());
  auto signal_cache = ferrule::ferrobase::store::SignalCache::create();
  const auto primary = std::string(ferrule::ferrobase::libsignal::protocol::with_jid(alice_lid.with_device(0)).text());
  ferrule::ferrobase::binary::Bytes typed{0x05};
  typed.insert(typed.end(), public_key.begin(), public_key.end());
  drive_void(signal_cache->put_identity(primary, typed));
  registry_.client = Client::create({.runtime = runtime_, .signal_cache = signal_cache});
  registry_.account_key = {};

  const auto out = apply({answered(alice_, {dev(0), dev(4, 4)}, key_index_bytes(3, {4}, {.signer = &account}))},
                         RefreshMode::Simple);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_THAT(*out, ElementsAre(alice_.with_device(0), alice_.with_device(4)));
  EXPECT_THAT(ids_of(stored_row(alice_lid.user.str())), ElementsAre(0, 4)) << "stored under the LID";
}

TEST_F(ApplyDeviceListsTest, TheOwnAccountsListIsCheckedWithTheAccountKeyFromPairing) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  namespace device = ferrule::ferrobase::store::device;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x71);
  const crypto::CurvePrivateKey own_account(secret);
  const auto own_key = own_account.public_key();

  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
  const std::shared_ptr<const ferrule::ferrobase::support::Clock> clock(&clock_, [](const auto*) {});
  auto persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      store_, device::Device::create(random, clock_), clock);
  auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
  identity->set_account_signature_key(std::string(own_key.begin(), own_key.end()));
  drive_void(persistence->modify_device(device::SetPn{alice_.with_device(3)}));
  drive_void(persistence->modify_device(device::SetAccount{std::move(identity)}));
  registry_.client = Client::create({.runtime = runtime_, .persistence = persistence});
  registry_.account_key = {};

  // The fixture's account (not the own one) signed this list: refused.
  const auto foreign = apply({answered(alice_, {dev(0), dev(3, 3)}, key_index_bytes(2, {3}))}, RefreshMode::Simple);
  ASSERT_TRUE(foreign);
  EXPECT_THAT(*foreign, ElementsAre(alice_.with_device(0)));
  EXPECT_FALSE(stored_row(alice_.user.str()).has_value());

  const auto own = apply({answered(alice_, {dev(0), dev(3, 3)}, key_index_bytes(2, {3}, {.signer = &own_account}))},
                         RefreshMode::Simple);
  ASSERT_TRUE(own) << own.error().chain_text();
  EXPECT_THAT(*own, ElementsAre(alice_.with_device(0), alice_.with_device(3)));
  EXPECT_THAT(ids_of(stored_row(alice_.user.str())), ElementsAre(0, 3));
}

TEST(KeyIndexWatermarksTest, KeepsTheNewestStampPerUserWithinItsBound) {
  KeyIndexWatermarks marks(2);
  marks.note("a", 10);
  marks.note("a", 5);  // an older stamp never lowers the mark
  EXPECT_EQ(marks.newest("a"), 10u);
  EXPECT_TRUE(marks.is_stale("a", 9));
  EXPECT_FALSE(marks.is_stale("a", 10));
  EXPECT_FALSE(marks.is_stale("b", 1)) << "no mark: nothing is stale";
  marks.note("b", 1);
  marks.note("c", 1);
  EXPECT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.newest("a"), 0u) << "the user noted first went first";
  EXPECT_EQ(marks.newest("c"), 1u);
}

TEST(KeyIndexListTest, TheRawIdAndTheTimeStampAreRequired) {
  const auto encode = [](bool raw_id, bool timestamp) {
    ferrule::ferroschema::KeyIndexList list;
    if (raw_id) list.set_raw_id(4);
    if (timestamp) list.set_timestamp(9);
    ferrule::ferroschema::SignedDetails outer;
    outer.set_details(list.SerializeAsString());
    outer.set_signature(std::string(64, '\0'));
    const auto bytes = outer.SerializeAsString();
    return ferrule::ferrobase::binary::Bytes(bytes.begin(), bytes.end());
  };
  EXPECT_FALSE(decode_key_index_list(encode(true, false)));
  EXPECT_FALSE(decode_key_index_list(encode(false, true)));
  const auto both = decode_key_index_list(encode(true, true));
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->valid_indexes.empty());
  EXPECT_EQ(both->current_index, 0u);
  EXPECT_EQ(both->timestamp, 9u);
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
  const auto signed_bytes = key_index_bytes(4, {2, 5}, {.signature = std::string(signature.begin(), signature.end())});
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
