// prekeys_fixture.h - a client with its device record on a real protocol
// store, a Signal cache, a recording connection and the local service's
// key server and fake peers answering its "encrypt" requests (test use).
#ifndef FERRULE_SRC_PREKEYS_TESTS_PREKEYS_FIXTURE_H
#define FERRULE_SRC_PREKEYS_TESTS_PREKEYS_FIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/prekeys/prekey_lock.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/key_server.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/usync_answers.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::prekeys::test {

namespace local = testkit::localservice;
namespace signal_store = ferrule::ferrobase::libsignal::store;
namespace device = ferrule::ferrobase::store::device;
using ferrule::client::Client;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;

/// A store whose pre-key operations a test can make fail.
class PrekeyFaultStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;
  StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) override {
    if (fail_mark) return fail_void();
    return ForwardingStoreBackend::mark_prekeys_uploaded(std::move(ids));
  }
  StoreTask<void> store_signed_prekey(std::uint32_t id, ferrule::ferrobase::binary::Bytes record) override {
    if (fail_store_signed) return fail_void();
    return ForwardingStoreBackend::store_signed_prekey(id, std::move(record));
  }
  bool fail_mark = false;
  bool fail_store_signed = false;

 private:
  static StoreTask<void> fail_void() { co_return std::unexpected(StoreError::validation("refused by the test")); }
};

class PrekeysFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    inner_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<PrekeyFaultStore>(inner_);
    auto opened = wait(ferrule::store::persistence_manager::PersistenceManager::open(store_, clock_shared_));
    ASSERT_TRUE(opened) << opened.error().message();
    persistence_ = *opened;
    client_ = Client::create({.runtime = runtime_,
                              .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3},
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = cache_,
                              .ab_props = ab_props_,
                              .disconnect_steps = {}});
    ClientFixture::SetUp();
  }

  /// drive_until answers the client's requests as the service would.
  void drive_step() override {
    serve();
    settle();
  }

  /// Answers every request written since the last call.
  void serve() {
    if (!serving_) return;
    while (served_ < sink_->written.size()) {
      const Node request = sink_->written[served_++];
      std::optional<Node> reply = keys_->answer(request);
      if (!reply) reply = fetch_answer(request);
      if (reply) static_cast<void>(client_->deliver_response(std::make_shared<const Node>(std::move(*reply))));
    }
  }

  /// The service's answer to a pre-key fetch; `fetch_override` first.
  std::optional<Node> fetch_answer(const Node& request) {
    const auto xmlns = request.attr_str("xmlns");
    const auto* children = request.children();
    if (!xmlns || xmlns->str() != "encrypt" || children == nullptr || children->empty() ||
        (*children)[0].tag.view() != "key") {
      return std::nullopt;
    }
    if (fetch_override) return fetch_override(request);
    return local::pre_key_answer(request, directory_);
  }

  /// The written stanzas with tag `tag` whose first child is `child`.
  [[nodiscard]] std::vector<Node> written(std::string_view tag, std::string_view child) const {
    std::vector<Node> out;
    for (const auto& node : sink_->written) {
      const auto* children = node.children();
      if (node.tag.view() == tag && children != nullptr && !children->empty() &&
          std::ranges::any_of(*children, [&](const Node& c) { return c.tag.view() == child; })) {
        out.push_back(node);
      }
    }
    return out;
  }

  [[nodiscard]] std::shared_ptr<const device::Device> device_record() const { return persistence_->device_snapshot(); }

  void set_window(std::uint32_t first, std::uint32_t next) {
    wait(persistence_->modify_device(device::SetPreKeyWatermarks{.next_pre_key_id = next, .first_unupload_pre_key_id = first}));
  }

  /// Stores keys with ids [from, to) and returns their public keys.
  std::vector<std::array<std::uint8_t, 32>> store_keys(std::uint32_t from, std::uint32_t to) {
    std::vector<PreKeyEntry> records;
    std::vector<std::array<std::uint8_t, 32>> publics;
    for (std::uint32_t id = from; id < to; ++id) {
      const auto pair = signal_store::KeyPair::generate(random_);
      ferrule::ferrobase::binary::Bytes record;
      signal_store::PreKeyRecord::encode(id, pair, record);
      records.push_back(PreKeyEntry{.id = id, .record = std::move(record)});
      publics.push_back(pair.public_key);
    }
    auto stored = wait(store_->store_prekeys_batch(std::move(records), false));
    EXPECT_TRUE(stored);
    return publics;
  }

  [[nodiscard]] std::vector<PreKeyEntry> stored_keys(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = from; id < to; ++id) ids.push_back(id);
    auto read = wait(store_->get_prekeys_batch(std::move(ids)));
    EXPECT_TRUE(read);
    auto out = read ? std::move(*read) : std::vector<PreKeyEntry>{};
    std::ranges::sort(out, {}, &PreKeyEntry::id);
    return out;
  }

  [[nodiscard]] PrekeySettings settings(std::size_t wanted = 20) const {
    return PrekeySettings{.lock = lock_, .wanted_pre_key_count = wanted};
  }

  testkit::support::TempDir dir_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<StoreBackend> inner_;
  std::shared_ptr<PrekeyFaultStore> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache_ = ferrule::ferrobase::store::SignalCache::create();
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> ab_props_ =
      std::make_shared<ferrule::ferrobase::store::ab_props::AbProps>();
  std::shared_ptr<AsyncMutex> lock_ = std::make_shared<AsyncMutex>();
  std::shared_ptr<local::KeyServer> keys_ = std::make_shared<local::KeyServer>();
  local::PeerDirectory directory_;
  std::function<Node(const Node&)> fetch_override;
  bool serving_ = true;
  std::size_t served_ = 0;
  ferrule::ferrobase::libsignal::core::ChaChaRandom random_{std::array<std::uint8_t, 32>{9}};
};

}  // namespace ferrule::prekeys::test

#endif  // FERRULE_SRC_PREKEYS_TESTS_PREKEYS_FIXTURE_H
