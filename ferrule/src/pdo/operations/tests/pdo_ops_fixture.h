// pdo_ops_fixture.h - a client with a device record, the client's caches
// and peer data operation services that record what the operations ask of
// the send path, the dispatch and the app-state engine (test use).
#ifndef FERRULE_SRC_PDO_OPERATIONS_TESTS_PDO_OPS_FIXTURE_H
#define FERRULE_SRC_PDO_OPERATIONS_TESTS_PDO_OPS_FIXTURE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/pdo/pdo_services.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/log_capture.h"

namespace ferrule::pdo::operations::test {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

inline Jid pdo_jid(std::string_view text) { return *Jid::parse(text); }

/// One message the operations handed to the send path.
struct PdoSent {
  Jid to;
  SharedMessage message;
  std::string id;
};

/// One collection handed to the app-state engine.
struct PdoApplied {
  SharedRecovery record;
  std::string name;
  std::string request_id;
  std::uint64_t generation = 0;
};

class PdoOpsFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {
    ferrule::ferrobase::support::logger_for("ferrule::pdo")->set_level(old_level_);
    ClientFixture::TearDown();
  }

  /// The client of an account with `pn` and `lid` (either may be absent).
  void make_client(std::optional<Jid> pn, std::optional<Jid> lid) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = std::move(pn);
    device.lid = std::move(lid);
    clock_handle_ = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr), std::move(device),
        clock_handle_);
    client_ = ferrule::client::Client::create({.runtime = runtime_, .persistence = persistence_, .clock = clock_handle_});
    caches_ = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ASSERT_TRUE(client_->install_caches(caches_));
    state_ = PdoState::install(*client_, recording_services());
    old_level_ = ferrule::ferrobase::support::logger_for("ferrule::pdo")->level();
    ferrule::ferrobase::support::logger_for("ferrule::pdo")->set_level(spdlog::level::debug);
    ClientFixture::SetUp();
  }

  PdoServices recording_services() {
    PdoServices services;
    services.ensure_sessions = [this](ClientPtr, Jid device) -> Task<std::expected<void, GeneralError>> {
      ensured_.push_back(device);
      if (session_failure_) co_return std::unexpected(GeneralError::msg("no session with the phone"));
      co_return std::expected<void, GeneralError>{};
    };
    services.send_message = [this](ClientPtr, Jid to, SharedMessage message,
                                   std::string id) -> Task<std::expected<void, GeneralError>> {
      sent_.push_back(PdoSent{std::move(to), std::move(message), std::move(id)});
      if (send_failure_) co_return std::unexpected(GeneralError::msg("the socket is gone"));
      co_return std::expected<void, GeneralError>{};
    };
    services.publish_recovered = [this](ClientPtr, SharedMessage message, InfoPtr info) -> Task<void> {
      published_.emplace_back(std::move(message), std::move(info));
      co_return;
    };
    services.apply_snapshot_recovery = [this](ClientPtr, SharedRecovery record, std::string name,
                                              std::string request_id, std::uint64_t generation) -> Task<void> {
      applied_.push_back(PdoApplied{std::move(record), std::move(name), std::move(request_id), generation});
      co_return;
    };
    services.request_placeholder_resend = [this](ClientPtr, InfoPtr info) -> Task<bool> {
      placeholder_asked_.push_back(info->id);
      co_return placeholder_answer_;
    };
    return services;
  }

  std::shared_ptr<ferrule::ferrobase::support::Clock> clock_handle_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
  std::shared_ptr<const PdoState> state_;
  std::vector<Jid> ensured_;
  std::vector<PdoSent> sent_;
  std::vector<std::pair<SharedMessage, InfoPtr>> published_;
  std::vector<PdoApplied> applied_;
  std::vector<std::string> placeholder_asked_;
  bool placeholder_answer_ = true;
  bool session_failure_ = false;
  bool send_failure_ = false;
  spdlog::level::level_enum old_level_ = spdlog::level::info;
};

}  // namespace ferrule::pdo::operations::test

#endif  // FERRULE_SRC_PDO_OPERATIONS_TESTS_PDO_OPS_FIXTURE_H
