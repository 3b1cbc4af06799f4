#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/signal_session.pb.h"
#include "ferrule/ferrobase/support/try.h"

#include <fmt/format.h>

namespace ferrule::ferrobase::libsignal::protocol::state {
namespace {

/// The logger target of this file.
constexpr std::string_view kSessionStateLogTarget = "ferrobase_libsignal::protocol::state::session";

constexpr std::size_t kMaxReceiverChains = 5;
constexpr std::size_t kSkippedTrimAbove = 2050;
constexpr std::size_t kSkippedKeep = 2000;
constexpr std::uint32_t kMaxReservationJump = 2000;

std::string serialize_key(const PublicKey32& key) {
  std::string s(33, '\0');
  s[0] = 0x05;
  std::memcpy(s.data() + 1, key.data(), 32);
  return s;
}

/// A stored key is valid when it starts with 5 and holds at least 33 bytes.
bool valid_key(const std::string& s) { return s.size() >= 33 && static_cast<std::uint8_t>(s[0]) == 0x05; }

PublicKey32 key_of(const std::string& s) {
  PublicKey32 k{};
  std::memcpy(k.data(), s.data() + 1, 32);
  return k;
}

std::string key_bytes(const Key32& k) { return std::string(reinterpret_cast<const char*>(k.data()), 32); }

void set_chain_key(ferrule::ferroschema::ChainKey* ck, const ChainKey& chain_key) {
  ck->set_index(chain_key.index);
  std::string* buf = ck->mutable_key();
  if (buf->size() == 32) {
    std::memcpy(buf->data(), chain_key.key.data(), 32);
  } else {
    *buf = key_bytes(chain_key.key);
  }
}

std::uint32_t source_counter(const MessageKeySource& s) {
  if (const auto* seed = std::get_if<SeedKey>(&s)) return seed->counter;
  return std::get<StoredMessageKey>(s).index.value_or(0);
}

bool stored_without_index(const MessageKeySource& s) {
  const auto* st = std::get_if<StoredMessageKey>(&s);
  return st != nullptr && !st->index.has_value();
}

void write_message_key(ferrule::ferroschema::ChainMessageKey* out, const MessageKeySource& key) {
  if (const auto* seed = std::get_if<SeedKey>(&key)) {
    out->set_index(seed->counter);
    out->set_seed(key_bytes(seed->seed));
    return;
  }
  const auto& st = std::get<StoredMessageKey>(key);
  auto as_string = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  if (st.index) out->set_index(*st.index);
  if (st.cipher_key) out->set_cipher_key(as_string(*st.cipher_key));
  if (st.mac_key) out->set_mac_key(as_string(*st.mac_key));
  if (st.iv) out->set_iv(as_string(*st.iv));
  if (st.seed) out->set_seed(as_string(*st.seed));
}

MessageKeySource read_message_key(const ferrule::ferroschema::ChainMessageKey& mk) {
  const bool seed_form = mk.has_index() && mk.has_seed() && mk.seed().size() == 32 && !mk.has_cipher_key() &&
                         !mk.has_mac_key() && !mk.has_iv();
  if (seed_form) {
    SeedKey s;
    std::memcpy(s.seed.data(), mk.seed().data(), 32);
    s.counter = mk.index();
    return s;
  }
  StoredMessageKey st;
  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  if (mk.has_index()) st.index = mk.index();
  if (mk.has_cipher_key()) st.cipher_key = bytes(mk.cipher_key());
  if (mk.has_mac_key()) st.mac_key = bytes(mk.mac_key());
  if (mk.has_iv()) st.iv = bytes(mk.iv());
  if (mk.has_seed()) st.seed = bytes(mk.seed());
  return st;
}

}  // namespace

struct RatchetSnapshotData {
  std::vector<ferrule::ferroschema::SessionChain> receiver_chains;
  std::vector<std::shared_ptr<SkippedKeyList>> slots;
  std::optional<std::string> root_key;
  std::optional<std::uint32_t> previous_counter;
  std::optional<ferrule::ferroschema::SessionChain> sender_chain;
  ~RatchetSnapshotData() {
    if (root_key) core::secure_wipe(root_key->data(), root_key->size());
  }
};

SessionState::SessionState() : s_(std::make_unique<ferrule::ferroschema::SessionStructure>()) {}
SessionState::SessionState(const SessionState& o)
    : s_(std::make_unique<ferrule::ferroschema::SessionStructure>(*o.s_)), slots_(o.slots_) {}
SessionState& SessionState::operator=(const SessionState& o) {
  if (this != &o) {
    *s_ = *o.s_;
    slots_ = o.slots_;
  }
  return *this;
}
SessionState::SessionState(SessionState&&) noexcept = default;
SessionState& SessionState::operator=(SessionState&&) noexcept = default;
SessionState::~SessionState() {
  if (!s_) return;
  auto wipe = [](std::string* s) { core::secure_wipe(s->data(), s->size()); };
  if (s_->has_root_key()) wipe(s_->mutable_root_key());
  if (s_->has_sender_chain()) {
    auto* chain = s_->mutable_sender_chain();
    if (chain->has_ratchet_private_key()) wipe(chain->mutable_ratchet_private_key());
    if (chain->has_chain_key() && chain->chain_key().has_key()) wipe(chain->mutable_chain_key()->mutable_key());
  }
  for (auto& chain : *s_->mutable_receiver_chains())
    if (chain.has_chain_key() && chain.chain_key().has_key()) wipe(chain.mutable_chain_key()->mutable_key());
}

SessionState SessionState::create(std::uint32_t version, const PublicKey32& local_identity,
                                  const PublicKey32& remote_identity, const Key32& root_key,
                                  const PublicKey32& base_key) {
  SessionState st;
  auto& s = *st.s_;
  s.set_session_version(version);
  s.set_local_identity_key(serialize_key(local_identity));
  s.set_remote_identity_key(serialize_key(remote_identity));
  s.set_root_key(key_bytes(root_key));
  s.set_previous_counter(0);
  s.set_remote_registration_id(0);
  s.set_local_registration_id(0);
  s.set_alice_base_key(serialize_key(base_key));
  return st;
}

SessionState SessionState::from_structure(ferrule::ferroschema::SessionStructure&& structure) {
  SessionState st;
  *st.s_ = std::move(structure);
  st.s_->DiscardUnknownFields();
  for (auto& chain : *st.s_->mutable_receiver_chains()) {
    if (chain.message_keys_size() == 0) {
      st.slots_.push_back(nullptr);
      continue;
    }
    auto list = std::make_shared<SkippedKeyList>();
    list->reserve(static_cast<std::size_t>(chain.message_keys_size()));
    for (const auto& mk : chain.message_keys()) list->push_back(read_message_key(mk));
    chain.clear_message_keys();
    st.slots_.push_back(std::move(list));
  }
  return st;
}

// [read accessors]
std::uint32_t SessionState::session_version() const {
  const std::uint32_t v = s_->has_session_version() ? s_->session_version() : 0;
  return v == 0 ? 2 : v;
}

Result<PublicKey32> SessionState::local_identity_key() const {
  if (!s_->has_local_identity_key() || !valid_key(s_->local_identity_key()))
    return std::unexpected(SignalError::invalid_session("invalid local identity key"));
  return key_of(s_->local_identity_key());
}

Result<std::optional<PublicKey32>> SessionState::remote_identity_key() const {
  if (!s_->has_remote_identity_key() || s_->remote_identity_key().empty()) return std::optional<PublicKey32>{};
  if (!valid_key(s_->remote_identity_key()))
    return std::unexpected(SignalError::invalid_session("invalid remote identity key"));
  return std::optional<PublicKey32>(key_of(s_->remote_identity_key()));
}

Result<std::optional<Bytes>> SessionState::remote_identity_key_bytes() const {
  if (!s_->has_remote_identity_key() || s_->remote_identity_key().empty()) return std::optional<Bytes>{};
  if (!valid_key(s_->remote_identity_key()))
    return std::unexpected(SignalError::invalid_session("invalid remote identity key"));
  const auto& k = s_->remote_identity_key();
  return std::optional<Bytes>(Bytes(k.begin(), k.begin() + 33));
}

Result<bool> SessionState::session_with_self() const {
  if (!s_->has_remote_identity_key() || s_->remote_identity_key().empty()) return false;
  if (!valid_key(s_->remote_identity_key()))
    return std::unexpected(SignalError::invalid_session("invalid remote identity key"));
  if (!s_->has_local_identity_key() || !valid_key(s_->local_identity_key()))
    return std::unexpected(SignalError::invalid_session("invalid local identity key"));
  return s_->remote_identity_key().compare(0, 33, s_->local_identity_key(), 0, 33) == 0;
}

Result<Key32> SessionState::root_key() const {
  if (!s_->has_root_key() || s_->root_key().size() != 32)
    return std::unexpected(SignalError::invalid_session("invalid root key"));
  Key32 k;
  std::memcpy(k.data(), s_->root_key().data(), 32);
  return k;
}

Result<PublicKey32> SessionState::sender_ratchet_key() const {
  if (!s_->has_sender_chain()) return std::unexpected(SignalError::invalid_session("missing sender chain"));
  const auto& c = s_->sender_chain();
  if (!c.has_ratchet_key()) return std::unexpected(SignalError::invalid_session("missing sender ratchet key"));
  if (!valid_key(c.ratchet_key()))
    return std::unexpected(SignalError::invalid_session("invalid sender chain ratchet key"));
  return key_of(c.ratchet_key());
}

std::string SessionState::sender_ratchet_key_for_log() const {
  auto k = sender_ratchet_key();
  if (!k) return "<error: " + k.error().text() + ">";
  return core::to_hex(k->data(), k->size());
}

Result<Key32> SessionState::sender_ratchet_private_key() const {
  if (!s_->has_sender_chain()) return std::unexpected(SignalError::invalid_session("missing sender chain"));
  const auto& c = s_->sender_chain();
  if (!c.has_ratchet_private_key())
    return std::unexpected(SignalError::invalid_session("missing sender ratchet private key"));
  if (c.ratchet_private_key().size() != 32)
    return std::unexpected(SignalError::invalid_session("invalid sender chain private ratchet key"));
  Key32 k;
  std::memcpy(k.data(), c.ratchet_private_key().data(), 32);
  return k;
}

Result<ChainKey> SessionState::sender_chain_key() const {
  if (!s_->has_sender_chain()) return std::unexpected(SignalError::invalid_session("missing sender chain"));
  const auto& c = s_->sender_chain();
  if (!c.has_chain_key()) return std::unexpected(SignalError::invalid_session("missing sender chain key"));
  const auto& ck = c.chain_key();
  if (!ck.has_key()) return std::unexpected(SignalError::invalid_session("missing sender chain key bytes"));
  if (ck.key().size() != 32) return std::unexpected(SignalError::invalid_session("invalid sender chain key"));
  if (!ck.has_index()) return std::unexpected(SignalError::invalid_session("missing sender chain key index"));
  ChainKey out;
  std::memcpy(out.key.data(), ck.key().data(), 32);
  out.index = ck.index();
  return out;
}

Result<std::optional<UnacknowledgedPreKey>> SessionState::pending_pre_key() const {
  if (!s_->has_pending_pre_key()) return std::optional<UnacknowledgedPreKey>{};
  const auto& p = s_->pending_pre_key();
  if (!p.has_base_key()) return std::unexpected(SignalError::invalid_session("missing base key"));
  if (!valid_key(p.base_key()))
    return std::unexpected(SignalError::invalid_session("invalid pending PreKey message base key"));
  UnacknowledgedPreKey u;
  if (p.has_pre_key_id()) u.pre_key_id = p.pre_key_id();
  u.signed_pre_key_id = p.has_signed_pre_key_id() ? p.signed_pre_key_id() : 0;
  u.base_key = key_of(p.base_key());
  return std::optional<UnacknowledgedPreKey>(u);
}

std::uint32_t SessionState::remote_registration_id() const { return s_->remote_registration_id(); }
std::uint32_t SessionState::local_registration_id() const { return s_->local_registration_id(); }
Bytes SessionState::alice_base_key() const { return Bytes(s_->alice_base_key().begin(), s_->alice_base_key().end()); }
std::uint32_t SessionState::previous_counter() const { return s_->previous_counter(); }
bool SessionState::has_sender_chain() const { return s_->has_sender_chain(); }
std::size_t SessionState::receiver_chain_count() const { return static_cast<std::size_t>(s_->receiver_chains_size()); }

// [chain operations]
void SessionState::set_sender_chain(const PublicKey32& public_key, const Key32& private_key,
                                    const ChainKey& chain_key) {
  ferrule::ferroschema::SessionChain chain;
  chain.set_ratchet_key(serialize_key(public_key));
  chain.set_ratchet_private_key(key_bytes(private_key));
  auto* ck = chain.mutable_chain_key();
  ck->set_index(chain_key.index);
  ck->set_key(key_bytes(chain_key.key));
  if (s_->has_sender_chain()) {
    auto* old = s_->mutable_sender_chain();
    if (old->has_ratchet_private_key())
      core::secure_wipe(old->mutable_ratchet_private_key()->data(), old->ratchet_private_key().size());
  }
  *s_->mutable_sender_chain() = std::move(chain);
}

Result<void> SessionState::set_sender_chain_key(const ChainKey& chain_key) {
  if (!s_->has_sender_chain()) return std::unexpected(SignalError::invalid_session("missing sender chain"));
  set_chain_key(s_->mutable_sender_chain()->mutable_chain_key(), chain_key);
  return {};
}

void SessionState::remove_sender_chain() { s_->clear_sender_chain(); }

void SessionState::add_receiver_chain(const PublicKey32& sender, const ChainKey& chain_key) {
  auto* chain = s_->add_receiver_chains();
  chain->set_ratchet_key(serialize_key(sender));
  chain->set_ratchet_private_key(std::string());
  auto* ck = chain->mutable_chain_key();
  ck->set_index(chain_key.index);
  ck->set_key(key_bytes(chain_key.key));
  slots_.push_back(nullptr);
  const std::size_t count = static_cast<std::size_t>(s_->receiver_chains_size());
  if (count <= kMaxReceiverChains) return;
  if (const auto log = ferrule::ferrobase::support::logger_for(kSessionStateLogTarget); log->should_log(spdlog::level::debug)) {
    log->debug("Trimming excessive receiver_chain for session with base key {}, chain count: {}",
              sender_ratchet_key_for_log(), count);
  }
  const std::size_t drop = count - kMaxReceiverChains;
  s_->mutable_receiver_chains()->DeleteSubrange(0, static_cast<int>(drop));
  slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(drop));
}

Result<std::optional<std::size_t>> SessionState::find_receiver_chain(const PublicKey32& sender) const {
  const std::string wanted = serialize_key(sender);
  for (int i = 0; i < s_->receiver_chains_size(); ++i) {
    const auto& c = s_->receiver_chains(i);
    if (!c.has_ratchet_key())
      return std::unexpected(SignalError::invalid_session("missing receiver chain ratchet key"));
    if (c.ratchet_key().size() != 33 || static_cast<std::uint8_t>(c.ratchet_key()[0]) != 0x05)
      return std::unexpected(SignalError::invalid_session("invalid receiver chain ratchet key"));
    if (c.ratchet_key() == wanted) return std::optional<std::size_t>(static_cast<std::size_t>(i));
  }
  return std::optional<std::size_t>{};
}

Result<std::optional<ReceiverChainKey>> SessionState::get_receiver_chain_key(const PublicKey32& sender) const {
  ORVO_TRY(found, find_receiver_chain(sender));
  if (!found) return std::optional<ReceiverChainKey>{};
  const auto& c = s_->receiver_chains(static_cast<int>(*found));
  if (!c.has_chain_key()) return std::unexpected(SignalError::invalid_session("missing receiver chain key"));
  const auto& ck = c.chain_key();
  if (!ck.has_index()) return std::unexpected(SignalError::invalid_session("missing receiver chain key index"));
  ReceiverChainKey out;
  out.chain_key.index = ck.index();
  if (!ck.has_key()) {
    out.open = false;
    return std::optional<ReceiverChainKey>(out);
  }
  if (ck.key().size() != 32) return std::unexpected(SignalError::invalid_session("invalid receiver chain key"));
  std::memcpy(out.chain_key.key.data(), ck.key().data(), 32);
  return std::optional<ReceiverChainKey>(out);
}

Result<void> SessionState::set_receiver_chain_key(const PublicKey32& sender, const ChainKey& chain_key) {
  ORVO_TRY(found, find_receiver_chain(sender));
  if (!found) core::detail::fatal("called set_receiver_chain_key for a non-existent chain");
  set_chain_key(s_->mutable_receiver_chains(static_cast<int>(*found))->mutable_chain_key(), chain_key);
  return {};
}

SkippedKeyList& SessionState::unshared_slot(std::size_t index) {
  auto& slot = slots_[index];
  if (!slot) {
    slot = std::make_shared<SkippedKeyList>();
  } else if (slot.use_count() > 1) {
    slot = std::make_shared<SkippedKeyList>(*slot);
  }
  return *slot;
}

Result<void> SessionState::set_message_keys(const PublicKey32& sender, MessageKeySource key) {
  ORVO_TRY(found, find_receiver_chain(sender));
  if (!found) core::detail::fatal("called set_message_keys for a non-existent chain");
  SkippedKeyList& list = unshared_slot(*found);
  const std::size_t n = list.size();
  if (n > kSkippedTrimAbove) {
    std::vector<std::uint32_t> counters;
    counters.reserve(n);
    for (const auto& k : list) counters.push_back(source_counter(k));
    const std::size_t pos = n - (kSkippedKeep + 1);
    std::nth_element(counters.begin(), counters.begin() + static_cast<std::ptrdiff_t>(pos), counters.end());
    const std::uint32_t threshold = counters[pos];
    std::size_t to_remove = n - kSkippedKeep;
    std::size_t i = 0;
    while (to_remove > 0 && i < list.size()) {
      if (stored_without_index(list[i]) || source_counter(list[i]) <= threshold) {
        list[i] = std::move(list.back());
        list.pop_back();
        --to_remove;
        continue;
      }
      ++i;
    }
  }
  list.push_back(std::move(key));
  return {};
}

Result<std::optional<MessageKeySource>> SessionState::take_message_keys(const PublicKey32& sender,
                                                                        std::uint32_t counter) {
  ORVO_TRY(found, find_receiver_chain(sender));
  if (!found || !slots_[*found]) return std::optional<MessageKeySource>{};
  const SkippedKeyList& shared = *slots_[*found];
  for (std::size_t i = 0; i < shared.size(); ++i) {
    if (stored_without_index(shared[i]))
      return std::unexpected(SignalError::invalid_session("missing message key index"));
    if (source_counter(shared[i]) != counter) continue;
    SkippedKeyList& list = unshared_slot(*found);
    MessageKeySource taken = std::move(list[i]);
    list[i] = std::move(list.back());
    list.pop_back();
    if (std::holds_alternative<SeedKey>(taken)) return std::optional<MessageKeySource>(std::move(taken));
    auto& st = std::get<StoredMessageKey>(taken);
    if (st.cipher_key && st.cipher_key->size() == 32 && st.mac_key && st.mac_key->size() == 32 && st.iv &&
        st.iv->size() == 16)
      return std::optional<MessageKeySource>(std::move(taken));
    if (st.seed && st.seed->size() == 32) {
      SeedKey s;
      std::memcpy(s.seed.data(), st.seed->data(), 32);
      s.counter = counter;
      return std::optional<MessageKeySource>(std::move(s));
    }
    return std::unexpected(SignalError::invalid_session("invalid message key format"));
  }
  return std::optional<MessageKeySource>{};
}

std::size_t SessionState::skipped_key_count(const PublicKey32& sender) const {
  auto found = find_receiver_chain(sender);
  if (!found || !*found || !slots_[**found]) return 0;
  return slots_[**found]->size();
}

Result<void> SessionState::advance_to_reserved_index(std::uint32_t reserved) {
  if (!s_->has_sender_chain() || !s_->sender_chain().has_chain_key()) return {};
  const auto& ck = s_->sender_chain().chain_key();
  if (!ck.has_index() || !ck.has_key() || ck.key().size() != 32) return {};
  const std::uint32_t i = ck.index();
  const std::uint32_t gap = reserved > i ? reserved - i : 0;
  if (gap > kMaxReservationJump)
    return std::unexpected(SignalError::invalid_session("reserved sender chain index implausibly far ahead"));
  if (gap == 0) return {};
  ChainKey next;
  std::memcpy(next.key.data(), ck.key().data(), 32);
  for (std::uint32_t step = 0; step < gap; ++step) next.key = next_chain_key(next.key);
  next.index = reserved;
  return set_sender_chain_key(next);
}

void SessionState::honour_reserved_index(std::uint32_t reserved) {
  auto r = advance_to_reserved_index(reserved);
  if (r) return;
  ferrule::ferrobase::support::logger_for(kSessionStateLogTarget)->error("dropping unusable sender chain: {}", r.error().message());
  remove_sender_chain();
}

// [other mutations]
void SessionState::set_root_key(const Key32& root_key) {
  if (s_->has_root_key()) core::secure_wipe(s_->mutable_root_key()->data(), s_->root_key().size());
  s_->set_root_key(key_bytes(root_key));
}
void SessionState::set_previous_counter(std::uint32_t counter) { s_->set_previous_counter(counter); }
void SessionState::set_unacknowledged_pre_key_message(std::optional<std::uint32_t> pre_key_id,
                                                      std::int32_t signed_pre_key_id, const PublicKey32& base_key) {
  ferrule::ferroschema::PendingPreKey p;
  if (pre_key_id) p.set_pre_key_id(*pre_key_id);
  p.set_signed_pre_key_id(signed_pre_key_id);
  p.set_base_key(serialize_key(base_key));
  *s_->mutable_pending_pre_key() = std::move(p);
}
void SessionState::clear_unacknowledged_pre_key_message() { s_->clear_pending_pre_key(); }
void SessionState::set_local_registration_id(std::uint32_t id) { s_->set_local_registration_id(id); }
void SessionState::set_remote_registration_id(std::uint32_t id) { s_->set_remote_registration_id(id); }

RatchetSnapshot SessionState::capture_snapshot() const {
  auto data = std::make_shared<RatchetSnapshotData>();
  data->receiver_chains.assign(s_->receiver_chains().begin(), s_->receiver_chains().end());
  data->slots = slots_;
  if (s_->has_root_key()) data->root_key = s_->root_key();
  if (s_->has_previous_counter()) data->previous_counter = s_->previous_counter();
  if (s_->has_sender_chain()) data->sender_chain = s_->sender_chain();
  return RatchetSnapshot{std::move(data)};
}

void SessionState::restore_ratchet_snapshot(const RatchetSnapshot& snapshot) {
  const auto& d = *snapshot.data;
  s_->clear_receiver_chains();
  for (const auto& c : d.receiver_chains) *s_->add_receiver_chains() = c;
  slots_ = d.slots;
  if (d.root_key)
    s_->set_root_key(*d.root_key);
  else
    s_->clear_root_key();
  if (d.previous_counter)
    s_->set_previous_counter(*d.previous_counter);
  else
    s_->clear_previous_counter();
  if (d.sender_chain)
    *s_->mutable_sender_chain() = *d.sender_chain;
  else
    s_->clear_sender_chain();
}

Bytes SessionState::to_bytes() const {
  const bool any_skipped = std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s && !s->empty(); });
  std::string out;
  if (!any_skipped) {
    out = s_->SerializeAsString();
  } else {
    ferrule::ferroschema::SessionStructure copy = *s_;
    for (std::size_t i = 0; i < slots_.size() && static_cast<int>(i) < copy.receiver_chains_size(); ++i) {
      if (!slots_[i]) continue;
      auto* chain = copy.mutable_receiver_chains(static_cast<int>(i));
      for (const auto& k : *slots_[i]) write_message_key(chain->add_message_keys(), k);
    }
    out = copy.SerializeAsString();
  }
  return Bytes(out.begin(), out.end());
}

void describe_receiver_chains(std::string_view label, const Result<const SessionState*>& state,
                              const SignalError* failure, std::vector<std::string>& lines) {
  if (state && !failure) {
    lines.push_back(fmt::format("Candidate session {} had {} receiver chains", label, (*state)->receiver_chain_count()));
  } else if (!state && !failure) {
    lines.push_back(fmt::format("Candidate session {}: cannot get receiver chain info ({})", label, state.error().text()));
  } else if (state && failure) {
    lines.push_back(fmt::format("Candidate session {} failed with '{}', had {} receiver chains", label,
                                failure->message(), (*state)->receiver_chain_count()));
  } else {
    lines.push_back(fmt::format("Candidate session {} failed with '{}'; cannot get receiver chain info ({})", label,
                                failure->message(), state.error().text()));
  }
  if (!state) return;
  for (const auto& c : (*state)->structure().receiver_chains()) {
    const std::string key = core::to_hex(c.ratchet_key().data(), c.ratchet_key().size());
    if (c.has_chain_key() && c.chain_key().has_index())
      lines.push_back(fmt::format("Receiver chain with sender ratchet public key {} chain key index {}", key,
                                  c.chain_key().index()));
    else
      lines.push_back(fmt::format("Receiver chain with sender ratchet public key {} chain key index missing in protobuf", key));
  }
}

}  // namespace ferrule::ferrobase::libsignal::protocol::state
