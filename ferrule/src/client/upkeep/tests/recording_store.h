// recording_store.h - a store that records the expiry and maintenance calls
// of the periodic tasks and can make each of them fail (test use). Any other
// operation must not be called.
#ifndef FERRULE_SRC_CLIENT_UPKEEP_TESTS_RECORDING_STORE_H
#define FERRULE_SRC_CLIENT_UPKEEP_TESTS_RECORDING_STORE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"

namespace ferrule::client::upkeep::test {

using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;

class RecordingStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  RecordingStore() : ForwardingStoreBackend(nullptr) {}

  struct Call {
    std::string op;
    std::int64_t argument = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };

  StoreTask<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) override {
    return counted("sent_messages", cutoff);
  }
  StoreTask<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) override {
    return counted("pending_inbound", cutoff);
  }
  StoreTask<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) override {
    return counted("base_keys", cutoff);
  }
  StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t now) override {
    return counted("msg_secrets", now);
  }
  StoreTask<void> maintenance() override {
    calls.push_back({"maintenance", 0});
    if (fail_all) co_return std::unexpected(StoreError::validation("disk on fire"));
    co_return StoreResult<void>{};
  }

  [[nodiscard]] std::size_t count(const std::string& op) const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call.op == op ? 1 : 0;
    return n;
  }

  std::vector<Call> calls;
  bool fail_all = false;
  std::uint32_t secrets_deleted = 0;

 private:
  StoreTask<std::uint32_t> counted(std::string op, std::int64_t argument) {
    calls.push_back({op, argument});
    if (fail_all) co_return std::unexpected(StoreError::validation(op + " failed"));
    co_return op == "msg_secrets" ? secrets_deleted : 0U;
  }
};

}  // namespace ferrule::client::upkeep::test

#endif  // FERRULE_SRC_CLIENT_UPKEEP_TESTS_RECORDING_STORE_H
