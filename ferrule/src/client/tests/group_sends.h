// group_sends.h - a Signal cache over an in-memory key store, and the send
// path of a group message over it, for tests of what a connect or a
// teardown does to unsaved sending state (test use only).
//
//   class MyTest : public ClientFixture, protected GroupSends { ... };
//   const auto iteration = run(send_group_message("g1::me"));
#ifndef FERRULE_SRC_CLIENT_TESTS_GROUP_SENDS_H
#define FERRULE_SRC_CLIENT_TESTS_GROUP_SENDS_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client::test {

class GroupSends {
 protected:
  explicit GroupSends(std::uint8_t seed) : random_(std::array<std::uint8_t, 32>{seed}) {}

  /// Writes the cache's unsaved entries to the backing store (counted in
  /// flushes_): the Signal flush a connect or a teardown runs.
  ferrule::ferrobase::support::Task<std::expected<void, std::string>> flush() {
    ++flushes_;
    auto flushed = co_await cache_->flush(backing_);
    if (!flushed) co_return std::unexpected(flushed.error().message());
    co_return std::expected<void, std::string>{};
  }

  /// One group message sent with the sender key `name`: the record is
  /// loaded (or created), encrypted with and put back; when its sending
  /// reservation moved it is written at once, unless `persist` is off,
  /// which stands for a teardown between the encryption and that write.
  /// The iteration used.
  ferrule::ferrobase::support::Task<std::uint32_t> send_group_message(std::string name, bool persist = true) {
    auto loading = cache_->load_sender_key(backing_, name);
    auto loaded = co_await std::move(loading);
    EXPECT_TRUE(loaded.has_value());
    ferrule::ferrobase::store::SenderKeyRecord record;
    if (loaded && *loaded) {
      record = **loaded;
    } else {
      EXPECT_TRUE(ferrule::ferrobase::libsignal::protocol::create_sending_state(record, random_).has_value());
    }
    const std::array<std::uint8_t, 2> text{'h', 'i'};
    auto message = ferrule::ferrobase::libsignal::protocol::group_encrypt(record, text, random_);
    EXPECT_TRUE(message.has_value());
    auto storing = cache_->store_sender_key(name, std::move(record));
    co_await std::move(storing);
    if (persist && cache_->sender_keys_need_prompt_write()) {
      auto flushing = flush();
      const auto flushed = co_await std::move(flushing);
      EXPECT_TRUE(flushed.has_value());
    }
    co_return message ? message->iteration() : 0;
  }

  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache_ = ferrule::ferrobase::store::SignalCache::create();
  ferrule::ferrobase::store::testing::MemoryKeyStore backing_;
  ferrule::ferrobase::libsignal::core::ChaChaRandom random_;
  int flushes_ = 0;
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_GROUP_SENDS_H
