#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"
#include "ferrule/ferroschema/proto/signal_keys.pb.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

/// The logger target of this file.
constexpr std::string_view kSenderKeysLogTarget = "ferrobase_libsignal::protocol::sender_keys";

constexpr std::uint32_t kMaxFastForward = 2000;
constexpr std::size_t kMaxStates = 5;

bool valid_public(const std::optional<Bytes>& b) { return b && b->size() >= 33 && (*b)[0] == 0x05; }

}  // namespace

// [SenderKeyState]
SenderKeyState::SenderKeyState(const SenderKeyState& o)
    : id(o.id),
      chain_key(o.chain_key),
      signing_public(o.signing_public),
      signing_private(o.signing_private),
      has_signing_key(o.has_signing_key),
      keys_(o.keys_) {
  std::lock_guard g(o.cache_mutex_);
  public_cache_ = o.public_cache_;
  private_cache_ = o.private_cache_;
}

SenderKeyState& SenderKeyState::operator=(const SenderKeyState& o) {
  if (this == &o) return *this;
  SenderKeyState copy(o);
  *this = std::move(copy);
  return *this;
}

SenderKeyState::~SenderKeyState() {
  if (signing_private) core::wipe(*signing_private);
}

SenderKeyState::SenderKeyState(SenderKeyState&& o) noexcept
    : id(o.id),
      chain_key(std::move(o.chain_key)),
      signing_public(std::move(o.signing_public)),
      signing_private(std::move(o.signing_private)),
      has_signing_key(o.has_signing_key),
      keys_(std::move(o.keys_)),
      public_cache_(std::move(o.public_cache_)),
      private_cache_(std::move(o.private_cache_)) {
  o.keys_ = std::make_shared<std::vector<SenderSkippedKey>>();
}

SenderKeyState& SenderKeyState::operator=(SenderKeyState&& o) noexcept {
  if (this == &o) return *this;
  id = o.id;
  chain_key = std::move(o.chain_key);
  signing_public = std::move(o.signing_public);
  signing_private = std::move(o.signing_private);
  has_signing_key = o.has_signing_key;
  keys_ = std::move(o.keys_);
  o.keys_ = std::make_shared<std::vector<SenderSkippedKey>>();
  std::lock_guard g(cache_mutex_);
  public_cache_ = std::move(o.public_cache_);
  private_cache_ = std::move(o.private_cache_);
  return *this;
}

std::expected<SenderKeyState, SignalError> SenderKeyState::create(std::uint32_t chain_id, std::uint32_t iteration,
                                                                  ByteView chain_key_bytes,
                                                                  const PublicKey32& public_signing_key,
                                                                  const std::optional<Key32>& private_signing_key) {
  if (chain_key_bytes.size() != 32) return std::unexpected(SignalError::invalid_protobuf());
  SenderKeyState s;
  s.id = chain_id;
  SenderChainKey ck;
  ck.iteration = iteration;
  std::memcpy(ck.key.data(), chain_key_bytes.data(), 32);
  s.chain_key = ck;
  s.has_signing_key = true;
  Bytes pub;
  pub.reserve(33);
  pub.push_back(0x05);
  pub.insert(pub.end(), public_signing_key.begin(), public_signing_key.end());
  s.signing_public = std::move(pub);
  // Its Edwards form is computed on the first signature check and kept.
  s.public_cache_ = std::make_shared<const crypto::CurvePublicKey>(public_signing_key);
  if (private_signing_key) {
    s.signing_private = Bytes(private_signing_key->bytes.begin(), private_signing_key->bytes.end());
    s.private_cache_ = std::make_shared<const crypto::CurvePrivateKey>(private_signing_key->bytes);
  }
  return s;
}

std::expected<std::shared_ptr<const crypto::CurvePublicKey>, std::string> SenderKeyState::public_signing_key() const {
  std::lock_guard g(cache_mutex_);
  if (public_cache_) return public_cache_;
  if (!has_signing_key) return std::unexpected(std::string("missing signing key"));
  if (!signing_public) return std::unexpected(std::string("missing public key bytes"));
  if (!valid_public(signing_public)) return std::unexpected(std::string("invalid public signing key"));
  PublicKey32 k{};
  std::memcpy(k.data(), signing_public->data() + 1, 32);
  public_cache_ = std::make_shared<const crypto::CurvePublicKey>(k);
  return public_cache_;
}

std::expected<std::shared_ptr<const crypto::CurvePrivateKey>, std::string> SenderKeyState::private_signing_key()
    const {
  std::lock_guard g(cache_mutex_);
  if (private_cache_) return private_cache_;
  if (!has_signing_key) return std::unexpected(std::string("missing signing key"));
  if (!signing_private) return std::unexpected(std::string("missing private key bytes"));
  if (signing_private->size() != 32) return std::unexpected(std::string("invalid private signing key"));
  std::array<std::uint8_t, 32> k{};
  std::memcpy(k.data(), signing_private->data(), 32);
  private_cache_ = std::make_shared<const crypto::CurvePrivateKey>(k);
  core::secure_wipe(k.data(), k.size());
  return private_cache_;
}

std::vector<SenderSkippedKey>& SenderKeyState::message_keys_mut() {
  if (keys_.use_count() > 1) keys_ = std::make_shared<std::vector<SenderSkippedKey>>(*keys_);
  return *keys_;
}

const std::vector<SenderSkippedKey>& SenderKeyState::message_keys() const { return *keys_; }

std::expected<void, SignalError> SenderKeyState::advance_chain_to(std::uint32_t target) {
  if (!chain_key) return {};
  const std::uint32_t current = chain_key->iteration;
  const std::uint32_t gap = target > current ? target - current : 0;
  if (gap > kMaxFastForward)
    return std::unexpected(SignalError::invalid_state("fast_forward_sender_chain",
                                                      "reserved sender-key iteration implausibly far ahead"));
  SenderChainKey next = *chain_key;
  while (next.iteration < target) {
    next.key = next_chain_key(next.key);
    ++next.iteration;
  }
  chain_key = next;
  return {};
}

// [SenderKeyRecord]
std::expected<void, SignalError> SenderKeyRecord::add_state(std::uint8_t /*version*/, std::uint32_t chain_id,
                                                            std::uint32_t iteration, ByteView chain_key,
                                                            const PublicKey32& public_signing_key,
                                                            const std::optional<Key32>& private_signing_key) {
  std::optional<SenderKeyState> reused;
  for (auto it = states.begin(); it != states.end(); ++it) {
    if (it->chain_id() != chain_id || !valid_public(it->signing_public)) continue;
    if (!core::constant_time_equal(ByteView(it->signing_public->data() + 1, 32), public_signing_key)) continue;
    reused = std::move(*it);
    states.erase(it);
    break;
  }
  std::size_t removed = 0;
  for (auto it = states.begin(); it != states.end();) {
    if (it->chain_id() == chain_id) {
      it = states.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) {
    if (const auto log = ferrule::ferrobase::support::logger_for(kSenderKeysLogTarget); log->should_log(spdlog::level::warn))
      log->warn("Removed a matching chain_id ({}) found with a different public key", chain_id);
  }
  if (!reused) {
    ORVO_TRY(created, SenderKeyState::create(chain_id, iteration, chain_key, public_signing_key, private_signing_key));
    reused = std::move(created);
  }
  while (states.size() > kMaxStates - 1) states.pop_back();
  states.push_front(std::move(*reused));
  if (!reservation_disabled) reserved_iteration = 0;
  return {};
}

std::expected<SenderKeyDistributionMessage, SignalError> SenderKeyRecord::distribution_message() const {
  if (states.empty()) return std::unexpected(SignalError::invalid_sender_key_session());
  const auto& front = states.front();
  if (!front.chain_key || !valid_public(front.signing_public))
    return std::unexpected(SignalError::invalid_sender_key_session());
  PublicKey32 pub{};
  std::memcpy(pub.data(), front.signing_public->data() + 1, 32);
  return SenderKeyDistributionMessage::create(3, front.chain_id(), front.chain_key->iteration,
                                              front.chain_key->key.bytes, pub);
}

SenderKeyState* SenderKeyRecord::state_for_chain_id(std::uint32_t chain_id) {
  for (auto& s : states)
    if (s.chain_id() == chain_id) return &s;
  return nullptr;
}

Bytes SenderKeyRecord::to_stored(const std::optional<OwnerId>& owner_id) const {
  ferrule::ferroschema::SenderKeyRecordStructure p;
  for (const auto& s : states) {
    auto* out = p.add_states();
    if (s.id) out->set_chain_id(*s.id);
    if (s.chain_key) {
      auto* ck = out->mutable_chain_key();
      ck->set_iteration(s.chain_key->iteration);
      ck->set_seed(std::string(reinterpret_cast<const char*>(s.chain_key->key.data()), 32));
    }
    if (s.has_signing_key) {
      auto* sk = out->mutable_signing_key();
      if (s.signing_public) sk->set_public_key(std::string(s.signing_public->begin(), s.signing_public->end()));
      if (s.signing_private) sk->set_private_key(std::string(s.signing_private->begin(), s.signing_private->end()));
    }
    for (const auto& k : s.message_keys()) {
      auto* mk = out->add_message_keys();
      mk->set_iteration(k.iteration);
      mk->set_seed(std::string(reinterpret_cast<const char*>(k.seed.data()), 32));
    }
  }
  std::string encoded = p.SerializeAsString();
  Bytes out(encoded.begin(), encoded.end());
  core::secure_wipe(encoded.data(), encoded.size());
  if (!reservation_disabled) state::write_reservation_trailer(out, reserved_iteration, owner_id);
  return out;
}

std::expected<std::pair<SenderKeyRecord, std::uint32_t>, SignalError> fast_forward_sender_chain(
    ByteView bytes, const std::optional<OwnerId>& owner_id) {
  ferrule::ferroschema::SenderKeyRecordStructure p;
  if (!detail::strict_parse(p, ferrule::ferroschema::SenderKeyRecordStructure::descriptor(), bytes))
    return std::unexpected(SignalError::invalid_protobuf());
  SenderKeyRecord record;
  for (int i = 0; i < p.states_size() && record.states.size() < kMaxStates; ++i) {
    const auto& in = p.states(i);
    SenderKeyState s;
    if (in.has_chain_id()) s.id = in.chain_id();
    if (in.has_chain_key()) {
      if (in.chain_key().seed().size() != 32) return std::unexpected(SignalError::invalid_protobuf());
      SenderChainKey ck;
      ck.iteration = in.chain_key().iteration();
      std::memcpy(ck.key.data(), in.chain_key().seed().data(), 32);
      s.chain_key = ck;
    }
    if (in.has_signing_key()) {
      s.has_signing_key = true;
      const auto& sk = in.signing_key();
      if (sk.has_public_key()) s.signing_public = Bytes(sk.public_key().begin(), sk.public_key().end());
      if (sk.has_private_key()) s.signing_private = Bytes(sk.private_key().begin(), sk.private_key().end());
    }
    auto& keys = s.message_keys_mut();
    for (const auto& mk : in.message_keys()) {
      if (mk.seed().size() != 32) return std::unexpected(SignalError::invalid_protobuf());
      SenderSkippedKey k;
      std::memcpy(k.seed.data(), mk.seed().data(), 32);
      k.iteration = mk.iteration();
      keys.push_back(std::move(k));
    }
    record.states.push_back(std::move(s));
  }
  std::uint32_t reserved = 0;
  std::optional<OwnerId> stored_owner;
  if (!state::read_reservation_trailer(bytes, reserved, stored_owner))
    return std::unexpected(SignalError::invalid_protobuf());
  bool ignored = reserved == 0;
  if (owner_id && stored_owner && *owner_id == *stored_owner) ignored = true;
  if (!ignored && !record.states.empty()) {
    ORVO_TRY_VOID(record.states.front().advance_chain_to(reserved));
  }
  record.reserved_iteration = reserved;
  return std::pair<SenderKeyRecord, std::uint32_t>(std::move(record), reserved);
}

}  // namespace ferrule::ferrobase::libsignal::protocol
