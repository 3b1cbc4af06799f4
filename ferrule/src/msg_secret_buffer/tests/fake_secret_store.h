// fake_secret_store.h - an in-memory message-secret table for tests: the
// store's merge rule, writes that can be made to fail or to wait at a gate,
// reads that can be made to fail, and a record of every write.
#ifndef FERRULE_SRC_MSG_SECRET_BUFFER_TESTS_FAKE_SECRET_STORE_H
#define FERRULE_SRC_MSG_SECRET_BUFFER_TESTS_FAKE_SECRET_STORE_H

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"

namespace ferrule::msg_secret_buffer::testing {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::MessageSecret;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;

class FakeSecretStore final : public ferrule::ferrobase::store_backend::MessageSecretStore {
 public:
  using RowKey = std::tuple<std::string, std::string, std::string>;

  /// Writes still to fail.
  int fail_next_writes = 0;
  /// Every read fails while set.
  bool fail_reads = false;
  /// While set, a write waits for this event before it runs.
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate;
  /// The size of each write call, failed ones included.
  std::vector<std::size_t> write_sizes;
  /// Writes waiting at the gate.
  int waiting_at_gate = 0;
  /// Reads so far (both read operations).
  int reads = 0;
  std::map<RowKey, MessageSecretEntry> rows;

  StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) override {
    if (gate) {
      const auto held = gate;
      ++waiting_at_gate;
      const auto outcome = co_await held->wait();
      (void)outcome;
      --waiting_at_gate;
    }
    write_sizes.push_back(entries.size());
    if (fail_next_writes > 0) {
      --fail_next_writes;
      co_return std::unexpected(StoreError::validation("disk unavailable"));
    }
    for (auto& entry : entries) {
      RowKey key{entry.chat, entry.sender, entry.msg_id};
      const auto found = rows.find(key);
      if (found == rows.end()) {
        rows.emplace(std::move(key), entry);
        continue;
      }
      MessageSecretEntry& row = found->second;
      row.expires_at = (row.expires_at == 0 || entry.expires_at == 0) ? 0 : std::max(row.expires_at, entry.expires_at);
      row.message_ts = std::max(row.message_ts, entry.message_ts);
      row.secret = entry.secret;
    }
    co_return std::expected<void, StoreError>{};
  }

  StoreTask<std::optional<Bytes>> get_msg_secret(std::string chat, std::string sender, std::string msg_id) override {
    ++reads;
    if (fail_reads) co_return std::unexpected(StoreError::validation("read failed"));
    const auto found = rows.find(RowKey{chat, sender, msg_id});
    if (found == rows.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(Bytes(found->second.secret.begin(), found->second.secret.end()));
  }

  StoreTask<std::optional<MessageSecret>> get_msg_secrets(std::string chat, std::string sender,
                                                          std::string msg_id) override {
    ++reads;
    if (fail_reads) co_return std::unexpected(StoreError::validation("read failed"));
    const auto found = rows.find(RowKey{chat, sender, msg_id});
    if (found == rows.end()) co_return std::optional<MessageSecret>{};
    co_return std::optional<MessageSecret>(
        MessageSecret{Bytes(found->second.secret.begin(), found->second.secret.end()), found->second.message_ts});
  }

  StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t /*cutoff*/) override {
    co_return std::uint32_t{0};
  }

  [[nodiscard]] bool has(const std::string& chat, const std::string& sender, const std::string& id) const {
    return rows.contains(RowKey{chat, sender, id});
  }
};

}  // namespace ferrule::msg_secret_buffer::testing

#endif  // FERRULE_SRC_MSG_SECRET_BUFFER_TESTS_FAKE_SECRET_STORE_H
