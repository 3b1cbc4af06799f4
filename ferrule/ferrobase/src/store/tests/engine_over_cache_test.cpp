// The engine's session interface served by the Signal cache: whole
// conversations whose records live in the cache and reach the store only
// through flush, and concurrent encryptions and decryptions that check the
// same records out (each waits its turn; none is refused).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::store {
namespace {

namespace sig = ferrule::ferrobase::libsignal::testing;
using ferrule::ferrobase::libsignal::core::ProtocolAddress;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::libsignal::protocol::storage::FastPath;
using ferrule::ferrobase::libsignal::protocol::storage::PutBackOutcome;
using ferrule::ferrobase::libsignal::protocol::storage::SessionCheckoutGrant;
template <class T>
using EResult = std::expected<T, SignalError>;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

SignalError backend(const SignalCacheError& e) {
  return SignalError::backend("backend", ferrule::ferrobase::support::make_text_error(e.message()));
}

/// A minimal session store over the cache, in the way the client's adapter works.
class CacheSessionStore final : public ferrule::ferrobase::libsignal::protocol::storage::SessionRecordStore {
 public:
  CacheSessionStore(std::shared_ptr<SignalCache> cache, SignalKeyStore& store)
      : cache_(std::move(cache)), store_(store) {}

  Task<EResult<std::optional<SessionRecord>>> load_session(ProtocolAddress a) override {
    auto r = co_await cache_->load_session(store_, std::string(a.text()));
    if (!r) co_return std::unexpected(backend(r.error()));
    if (!*r) co_return std::optional<SessionRecord>{};
    co_return std::optional<SessionRecord>(**r);
  }
  Task<EResult<void>> prefetch_sessions(std::vector<ProtocolAddress>) override { co_return EResult<void>{}; }
  Task<EResult<SessionCheckoutGrant>> checkout_session(ProtocolAddress a) override {
    auto r = co_await cache_->checkout_session(store_, std::string(a.text()));
    if (!r) co_return std::unexpected(backend(r.error()));
    co_return SessionCheckoutGrant{std::move(r->record), r->token.checkout_id, r->token.generation};
  }
  FastPath<SessionCheckoutGrant> try_checkout_session(const ProtocolAddress& a) override {
    CheckoutGrant g;
    if (cache_->try_take_for_checkout(std::string(a.text()), g) == TryTake::NotNow) return std::nullopt;
    return EResult<SessionCheckoutGrant>(
        SessionCheckoutGrant{std::move(g.record), g.token.checkout_id, g.token.generation});
  }
  Task<EResult<bool>> contains_session(ProtocolAddress a) override {
    auto r = co_await cache_->contains_session(store_, std::string(a.text()));
    if (!r) co_return std::unexpected(backend(r.error()));
    co_return *r;
  }
  FastPath<bool> try_contains_session(const ProtocolAddress&) override { return std::nullopt; }
  Task<EResult<void>> store_session(ProtocolAddress a, SessionRecord r) override {
    co_await cache_->put_session(std::string(a.text()), std::move(r));
    co_return EResult<void>{};
  }
  PutBackOutcome put_back_session(const ProtocolAddress& a, SessionRecord r, std::uint64_t id,
                                  std::uint64_t gen, bool had) override {
    PutBackOutcome out;
    if (id == 0) {
      out.kind = PutBackOutcome::Kind::NotTracked;
      out.record = std::move(r);
      return out;
    }
    const auto res = cache_->put_back(std::string(a.text()), std::move(r), CheckoutToken{had, id, gen});
    out.kind = res.kind == PutBackResult::Kind::Applied    ? PutBackOutcome::Kind::Applied
               : res.kind == PutBackResult::Kind::Rejected ? PutBackOutcome::Kind::Changed
                                                           : PutBackOutcome::Kind::Queued;
    out.completion = res.completion;
    return out;
  }
  void release_checkout(const ProtocolAddress& a, std::uint64_t id, std::uint64_t gen) override {
    if (id != 0) (void)cache_->put_back(std::string(a.text()), std::nullopt, CheckoutToken{false, id, gen});
  }
  Task<void> settle_put_backs() override { co_await cache_->settle_put_backs(); }

 private:
  std::shared_ptr<SignalCache> cache_;
  SignalKeyStore& store_;
};

TEST(EngineOverCacheTest, ConversationSurvivesFlushAndDiscard) {
  testing::MemoryKeyStore backing;
  auto cache = SignalCache::create();
  CacheSessionStore cached_sessions(cache, backing);
  sig::Device alice{"alice@lid", 1};
  sig::Device bob{"bob@lid", 2};
  auto bob_decrypt = [&](const sig::Wire& w) {
    if (w.pre_key) {
      auto parsed = ferrule::ferrobase::libsignal::protocol::PreKeySignalMessage::from_bytes(w.bytes).value();
      return sig::run_task(ferrule::ferrobase::libsignal::protocol::decrypt_prekey_message_checked_out(
          ferrule::ferrobase::libsignal::protocol::SessionDecryptInput::owned(std::move(parsed)), alice.address,
          cached_sessions, bob.identities, bob.pre_keys, bob.pre_keys));
    }
    auto parsed = ferrule::ferrobase::libsignal::protocol::SignalMessage::from_bytes(w.bytes).value();
    return sig::run_task(ferrule::ferrobase::libsignal::protocol::decrypt_signal_message_checked_out(
        std::move(parsed), alice.address, cached_sessions, bob.identities));
  };
  auto bob_encrypt = [&](std::string_view text) {
    return sig::to_wire(sig::run_boxed_task(ferrule::ferrobase::libsignal::protocol::message_encrypt(
                                     sig::bytes_of(text), alice.address, cached_sessions, bob.identities))
                            .value());
  };
  asio::io_context io;
  auto flush = [&] {
    const auto r = sig::run_task(io, cache->flush(backing));
    ASSERT_TRUE(r.has_value());
  };
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  auto r = bob_decrypt(sig::to_wire(alice.encrypt_to(bob, "one").value()));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(backing.sessions.empty());  // nothing reaches the store before a flush
  flush();
  ASSERT_TRUE(backing.sessions.count(std::string(alice.address.text())));
  EXPECT_EQ(sig::text_of(alice.decrypt_from(bob, bob_encrypt("two").bytes, false)->plaintext), "two");
  flush();
  // After a discard the cache reads the flushed record back (as another
  // owner: the reservation moves Bob's sending chain ahead) and carries on.
  sig::run_task(io, cache->discard_unflushed());
  EXPECT_EQ(sig::text_of(alice.decrypt_from(bob, bob_encrypt("three").bytes, false)->plaintext), "three");
  EXPECT_EQ(sig::text_of(bob_decrypt(sig::to_wire(alice.encrypt_to(bob, "four").value()))->plaintext),
            "four");
}

TEST(EngineOverCacheTest, ConcurrentEncryptionsToSeveralPeers) {
  testing::MemoryKeyStore backing;
  auto cache = SignalCache::create();
  CacheSessionStore cached_sessions(cache, backing);
  sig::Device me{"me@lid", 1};
  std::vector<std::unique_ptr<sig::Device>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<sig::Device>("peer" + std::to_string(i) + "@lid",
                                                  static_cast<std::uint8_t>(10 + i)));
    ASSERT_TRUE(sig::run_task(ferrule::ferrobase::libsignal::protocol::process_prekey_bundle(
                             peers.back()->address, cached_sessions, me.identities, peers.back()->bundle(),
                             me.random))
                    .has_value());
  }
  std::mutex wires_mutex;
  std::vector<std::vector<sig::Wire>> wires(peers.size());
  std::atomic<int> refused{0};
  {
    asio::thread_pool pool(4);
    for (int t = 0; t < 8; ++t) {
      asio::co_spawn(
          pool,
          [&, t]() -> Task<void> {
            for (int i = 0; i < 25; ++i) {
              const std::size_t p = static_cast<std::size_t>((t + i) % 4);
              auto m = co_await ferrule::ferrobase::libsignal::protocol::message_encrypt(
                  sig::bytes_of("m"), peers[p]->address, cached_sessions, me.identities);
              if (!m) {
                ++refused;
                continue;
              }
              std::lock_guard g(wires_mutex);
              wires[p].push_back(sig::to_wire(*m));
            }
          },
          ferrule::ferrobase::support::log_stray_exception{"encrypt"});
    }
    pool.join();
  }
  // Every encryption succeeded, and every message decrypts at its peer: no
  // sending index was used twice.
  EXPECT_EQ(refused.load(), 0);
  std::size_t total = 0;
  for (std::size_t p = 0; p < peers.size(); ++p) {
    for (const auto& w : wires[p]) {
      auto r = peers[p]->decrypt_from(me, w.bytes, w.pre_key);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ++total;
    }
  }
  EXPECT_EQ(total, 200u);
}

// One device receives a stream of messages from a peer while three tasks
// send to the same peer: all four work on the one session record, so they
// take turns on it. Every receive and every send succeeds, and the peer
// reads all that was sent. Five rounds, each with new devices.
class OneSessionManyTasks : public ::testing::TestWithParam<int> {};

TEST_P(OneSessionManyTasks, OneReceiverAndThreeSendersShareOneSession) {
  constexpr int kReceives = 100;
  constexpr int kSenders = 3;
  constexpr int kSendsEach = 100;
  testing::MemoryKeyStore backing;
  auto cache = SignalCache::create();
  CacheSessionStore bob_sessions(cache, backing);
  const auto seed = static_cast<std::uint8_t>(2 * GetParam() + 1);
  sig::Device alice{"alice@lid", seed};
  sig::Device bob{"bob@lid", static_cast<std::uint8_t>(seed + 1)};
  // Alice opens the session; Bob answers once, so that Alice's later
  // messages are plain whisper messages.
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const auto opening = sig::to_wire(alice.encrypt_to(bob, "hello").value());
  auto opened = sig::run_task(ferrule::ferrobase::libsignal::protocol::decrypt_prekey_message_checked_out(
      ferrule::ferrobase::libsignal::protocol::SessionDecryptInput::owned(
          ferrule::ferrobase::libsignal::protocol::PreKeySignalMessage::from_bytes(opening.bytes).value()),
      alice.address, bob_sessions, bob.identities, bob.pre_keys, bob.pre_keys));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const auto answer =
      sig::to_wire(sig::run_boxed_task(ferrule::ferrobase::libsignal::protocol::message_encrypt(sig::bytes_of("hi"), alice.address,
                                                                           bob_sessions, bob.identities))
                       .value());
  ASSERT_TRUE(alice.decrypt_from(bob, answer.bytes, answer.pre_key).has_value());
  std::vector<sig::Wire> incoming;
  for (int i = 0; i < kReceives; ++i)
    incoming.push_back(sig::to_wire(alice.encrypt_to(bob, "in" + std::to_string(i)).value()));

  std::atomic<int> received{0}, receive_failures{0}, send_failures{0};
  std::mutex sent_mutex;
  std::vector<sig::Wire> sent;
  {
    asio::thread_pool pool(4);
    asio::co_spawn(
        pool,
        [&]() -> Task<void> {
          for (int i = 0; i < kReceives; ++i) {
            auto parsed = ferrule::ferrobase::libsignal::protocol::SignalMessage::from_bytes(
                incoming[static_cast<std::size_t>(i)].bytes);
            if (!parsed) {
              ++receive_failures;
              continue;
            }
            auto r = co_await ferrule::ferrobase::libsignal::protocol::decrypt_signal_message_checked_out(
                std::move(*parsed), alice.address, bob_sessions, bob.identities);
            if (r && sig::text_of(r->plaintext) == "in" + std::to_string(i))
              ++received;
            else
              ++receive_failures;
          }
        },
        ferrule::ferrobase::support::log_stray_exception{"receiver"});
    for (int t = 0; t < kSenders; ++t) {
      asio::co_spawn(
          pool,
          [&, t]() -> Task<void> {
            for (int i = 0; i < kSendsEach; ++i) {
              auto m = co_await ferrule::ferrobase::libsignal::protocol::message_encrypt(
                  sig::bytes_of("out" + std::to_string(t) + "." + std::to_string(i)), alice.address,
                  bob_sessions, bob.identities);
              if (!m) {
                ++send_failures;
                continue;
              }
              std::lock_guard g(sent_mutex);
              sent.push_back(sig::to_wire(*m));
            }
          },
          ferrule::ferrobase::support::log_stray_exception{"sender"});
    }
    pool.join();
  }
  EXPECT_EQ(receive_failures.load(), 0);
  EXPECT_EQ(received.load(), kReceives);
  EXPECT_EQ(send_failures.load(), 0);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kSenders * kSendsEach));
  for (const auto& w : sent) {
    auto r = alice.decrypt_from(bob, w.bytes, w.pre_key);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, OneSessionManyTasks, ::testing::Range(0, 5));

}  // namespace
}  // namespace ferrule::ferrobase::store
