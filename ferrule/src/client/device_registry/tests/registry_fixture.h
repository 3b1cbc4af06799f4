// registry_fixture.h - a device registry over a real store (in a temporary
// folder, wrapped so tests can make its device-list operations fail), an
// in-memory LID-PN cache and device topology, and a client whose in-memory
// connection the test answers by hand.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_REGISTRY_FIXTURE_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_REGISTRY_FIXTURE_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/device_registry/tests/faulty_store.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::device_registry::testing {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::iq::usync::testing::lid;
using ferrule::ferrobase::iq::usync::testing::pn;

inline Jid device(Jid user, std::uint16_t id, JidServer server) {
  user.device = id;
  user.server = server;
  return user;
}

inline DeviceList list_of(std::string user, std::vector<std::uint16_t> ids, std::vector<bool> hosted = {}) {
  DeviceList list;
  list.user = std::move(user);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    list.devices.push_back({.device_id = ids[i], .key_index = std::nullopt, .is_hosted = i < hosted.size() && hosted[i]});
  }
  list.timestamp = 1'700'000'000;
  return list;
}

/// The account key the fixture's users sign their key-index lists with
/// (the registry's account-key lookup answers it for every user).
inline const ferrule::ferrobase::libsignal::crypto::CurvePrivateKey& test_account() {
  static const auto key = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x33);
    return ferrule::ferrobase::libsignal::crypto::CurvePrivateKey(secret);
  }();
  return key;
}

/// Options of a key-index list made for a test.
struct KeyIndexListOptions {
  /// The 64-byte signature to carry; none: signed by `signer`.
  std::optional<std::string> signature;
  std::uint64_t timestamp = 1'700'000'000;
  /// Signs when no signature is given; null: the fixture's test account.
  const ferrule::ferrobase::libsignal::crypto::CurvePrivateKey* signer = nullptr;
};

/// The signed key-index list bytes a usync answer carries: raw id
/// `raw_id`, valid `indexes`, current index the largest of them, signed
/// by the account over the prefix 6 2 and the encoded list.
inline ferrule::ferrobase::binary::Bytes key_index_bytes(std::uint32_t raw_id, std::vector<std::uint32_t> indexes,
                                                         KeyIndexListOptions options = {}) {
  ferrule::ferroschema::KeyIndexList list;
  list.set_raw_id(raw_id);
  list.set_timestamp(options.timestamp);
  std::uint32_t current = 0;
  for (const auto index : indexes) {
    list.add_valid_indexes(index);
    current = std::max(current, index);
  }
  list.set_current_index(current);
  const auto details = list.SerializeAsString();
  std::string signature;
  if (options.signature) {
    signature = *options.signature;
  } else {
    ferrule::ferrobase::binary::Bytes message{0x06, 0x02};
    message.insert(message.end(), details.begin(), details.end());
    std::array<std::uint8_t, 32> seed{};
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
    const ferrule::ferrobase::binary::ByteView pieces[] = {message};
    const auto signed_by = ferrule::ferrobase::libsignal::crypto::xeddsa_sign(
        options.signer != nullptr ? *options.signer : test_account(), pieces, random);
    signature.assign(signed_by.begin(), signed_by.end());
  }
  ferrule::ferroschema::SignedDetails outer;
  outer.set_details(details);
  outer.set_signature(std::move(signature));
  const auto bytes = outer.SerializeAsString();
  return {bytes.begin(), bytes.end()};
}

/// One answered device: its number and key index (none for the primary).
struct AnsweredDevice {
  std::uint16_t id = 0;
  std::optional<std::uint32_t> key_index;
};

/// A usync <user> with `devices` and, when given, a key-index list.
inline Node usync_user_with(const Jid& jid, const std::vector<AnsweredDevice>& devices, std::string hash,
                            std::optional<ferrule::ferrobase::binary::Bytes> key_list,
                            std::optional<Jid> pn_jid = std::nullopt) {
  std::vector<Node> entries;
  for (const auto& device : devices) {
    auto entry = NodeBuilder("device").attr("id", std::to_string(device.id));
    if (device.key_index) entry = std::move(entry).attr("key-index", std::to_string(*device.key_index));
    entries.push_back(std::move(entry).build());
  }
  std::vector<Node> children{NodeBuilder("device-list").attr("hash", std::move(hash)).children(std::move(entries)).build()};
  if (key_list) children.push_back(NodeBuilder("key-index-list").attr("ts", "1").bytes(*key_list).build());
  auto builder = NodeBuilder("user").attr_jid("jid", jid);
  if (pn_jid) builder = std::move(builder).attr_jid("pn_jid", *pn_jid);
  return std::move(builder).children({NodeBuilder("devices").children(std::move(children)).build()}).build();
}

/// A usync <user> with a device list whose companions carry their device
/// number as key index, and a key-index list (raw id 1) accepting them
/// all; `pn_jid` gives the LID user's phone number.
inline Node usync_user(const Jid& jid, std::vector<std::uint16_t> ids, std::string hash,
                       std::optional<Jid> pn_jid = std::nullopt) {
  std::vector<AnsweredDevice> devices;
  std::vector<std::uint32_t> indexes;
  for (const auto id : ids) {
    devices.push_back({id, id == 0 ? std::nullopt : std::optional<std::uint32_t>(id)});
    if (id != 0) indexes.push_back(id);
  }
  return usync_user_with(jid, devices, std::move(hash), key_index_bytes(1, indexes), std::move(pn_jid));
}

class RegistryFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    namespace sq = ferrule::storages::sqlite_storage;
    auto opened = testkit::support::run_task(
        io_, sq::sqlite_store::SqliteStore::open(store_config()));
    ASSERT_TRUE(opened) << opened.error().message();
    real_store_ = *opened;
    store_ = std::make_shared<FaultyStore>(real_store_);
    // The account's own row, which the store's per-account tables refer to.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
    auto saved = drive(real_store_->save_device_data(ferrule::ferrobase::store::device::Device::create(random, clock_)));
    ASSERT_TRUE(saved) << saved.error().message();
    registry_ = make_registry_context(client_, store_, cache::new_device_list_cache(cache::kDefaultDeviceListLimit, nullptr),
                                      cache::new_lid_pn_caches({}, nullptr), [] { return std::int64_t{1'800'000'000}; });
    registry_.account_key = [](Jid) -> Task<std::optional<std::array<std::uint8_t, 32>>> {
      co_return test_account().public_key();
    };
  }
  ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig store_config() const {
    ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_.path() / "store.db").string();
    config.key = ferrule::storages::sqlite_storage::testing::test_key();
    config.device_id = 1;
    return config;
  }
  void TearDown() override {
    ClientFixture::TearDown();
    if (real_store_) real_store_->close();
  }

  /// Runs the context until `done`, with a generous guard against hangs
  /// (the store works on its own threads, so polling once is not enough).
  void run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + testkit::support::kTaskSafetyLimit;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the awaited event never came";
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(5));
    }
  }
  /// Runs `task` to its end.
  template <class T>
  T drive(Task<T> task) {
    auto out = start(std::move(task));
    run_until([&] { return out->has_value(); });
    return std::move(**out);
  }
  void drive_void(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(io_, finish(std::move(task), done), ferrule::ferrobase::support::log_stray_exception{"test"});
    run_until([&] { return *done; });
  }
  /// Waits until the client has written `count` stanzas.
  void wait_for_writes(std::size_t count) {
    run_until([&] { return sink_->written.size() >= count; });
  }
  /// Answers the request written as stanza `index` with a usync list.
  void answer_usync(std::size_t index, std::vector<Node> users) {
    const auto id = ferrule::client::test::id_of(sink_->written.at(index));
    auto list = NodeBuilder("list").children(std::move(users)).build();
    auto usync = NodeBuilder("usync").attr("sid", "s1").children({std::move(list)}).build();
    ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(id, "result", {std::move(usync)})));
  }
  /// Records a pair in the LID-PN cache.
  void learn_pair(const std::string& lid_user, const std::string& pn_user) {
    auto entry = std::make_shared<const cache::LidPnEntry>(cache::LidPnEntry{
        .lid = std::make_shared<const std::string>(lid_user),
        .phone_number = std::make_shared<const std::string>(pn_user),
        .created_at = 1,
        .learning_source = cache::LearningSource::Usync,
    });
    drive_void(registry_.lid_pn->by_lid().set(lid_user, entry));
    drive_void(registry_.lid_pn->by_pn().set(pn_user, entry));
  }
  void put_row(DeviceList list) {
    auto put = drive(real_store_->put_device_list(std::move(list)));
    ASSERT_TRUE(put) << put.error().message();
  }
  std::optional<DeviceList> stored_row(std::string user) {
    auto row = drive(real_store_->get_device_list(std::move(user)));
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : std::nullopt;
  }
  SharedDeviceList cached(std::string user) { return drive(registry_.topology->cached(std::move(user))); }

  testkit::support::TempDir folder_;
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> real_store_;
  std::shared_ptr<FaultyStore> store_;
  RegistryContext registry_;

 private:
  static Task<void> finish(Task<void> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
  }
};

}  // namespace ferrule::client::device_registry::testing

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_REGISTRY_FIXTURE_H
