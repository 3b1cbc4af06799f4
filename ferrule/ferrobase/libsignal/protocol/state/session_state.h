// session_state.h - one Double Ratchet session with one peer device: both
// identities, the root key, the sending chain, up to five receiving chains
// with their skipped message keys, the registration ids and the items of an
// unacknowledged pre-key message.
//
// Accessors never repair data: a malformed field is reported each time it
// is read, as InvalidSessionStructure with a fixed text. A state is used by
// one task at a time; skipped-key lists are shared between copies and
// copied on first write.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_STATE_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_STATE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferroschema {
class SessionStructure;
}

namespace ferrule::ferrobase::libsignal::protocol::state {

using core::Bytes;
using core::ByteView;
using core::Key32;
using core::PublicKey32;
using core::SignalError;

template <class T>
using Result = std::expected<T, SignalError>;

/// Skipped message keys of one receiving chain; shared by copies of a state.
using SkippedKeyList = std::vector<MessageKeySource>;

/// Items of the pre-key message the peer has not acknowledged yet.
struct UnacknowledgedPreKey {
  std::optional<std::uint32_t> pre_key_id;
  std::int32_t signed_pre_key_id = 0;
  PublicKey32 base_key{};
};

/// A receiving chain's key: open (key and index) or closed (index only).
struct ReceiverChainKey {
  bool open = true;
  ChainKey chain_key;
};

struct RatchetSnapshotData;

/// The parts of a state that one decryption may change.
struct RatchetSnapshot {
  std::shared_ptr<RatchetSnapshotData> data;
};

class SessionState {
 public:
  /// A fresh state (version, identities and base key stored in 33-byte form).
  [[nodiscard]] static SessionState create(std::uint32_t version, const PublicKey32& local_identity,
                             const PublicKey32& remote_identity, const Key32& root_key, const PublicKey32& base_key);
  /// A state built from a decoded structure; its receiving chains' message
  /// keys move into the skipped-key slots.
  [[nodiscard]] static SessionState from_structure(ferrule::ferroschema::SessionStructure&& structure);

  SessionState(const SessionState& other);
  SessionState& operator=(const SessionState& other);
  SessionState(SessionState&&) noexcept;
  SessionState& operator=(SessionState&&) noexcept;
  ~SessionState();

  // [read accessors]
  [[nodiscard]] std::uint32_t session_version() const;
  [[nodiscard]] Result<PublicKey32> local_identity_key() const;
  [[nodiscard]] Result<std::optional<PublicKey32>> remote_identity_key() const;
  [[nodiscard]] Result<std::optional<Bytes>> remote_identity_key_bytes() const;
  [[nodiscard]] Result<bool> session_with_self() const;
  [[nodiscard]] Result<Key32> root_key() const;
  [[nodiscard]] Result<PublicKey32> sender_ratchet_key() const;
  [[nodiscard]] Result<Key32> sender_ratchet_private_key() const;
  [[nodiscard]] Result<ChainKey> sender_chain_key() const;
  [[nodiscard]] Result<std::optional<UnacknowledgedPreKey>> pending_pre_key() const;
  [[nodiscard]] std::uint32_t remote_registration_id() const;
  [[nodiscard]] std::uint32_t local_registration_id() const;
  [[nodiscard]] Bytes alice_base_key() const;
  [[nodiscard]] std::uint32_t previous_counter() const;
  [[nodiscard]] bool has_sender_chain() const;
  [[nodiscard]] std::size_t receiver_chain_count() const;
  /// Lower-case hex of the sending ratchet key, or "<error: ...>".
  [[nodiscard]] std::string sender_ratchet_key_for_log() const;

  // [chain operations]
  void set_sender_chain(const PublicKey32& public_key, const Key32& private_key, const ChainKey& chain_key);
  [[nodiscard]] Result<void> set_sender_chain_key(const ChainKey& chain_key);
  void remove_sender_chain();
  void add_receiver_chain(const PublicKey32& sender_ratchet_key, const ChainKey& chain_key);
  [[nodiscard]] Result<std::optional<ReceiverChainKey>> get_receiver_chain_key(const PublicKey32& sender) const;
  [[nodiscard]] Result<void> set_receiver_chain_key(const PublicKey32& sender, const ChainKey& chain_key);
  [[nodiscard]] Result<void> set_message_keys(const PublicKey32& sender, MessageKeySource key);
  [[nodiscard]] Result<std::optional<MessageKeySource>> take_message_keys(const PublicKey32& sender, std::uint32_t counter);
  [[nodiscard]] Result<void> advance_to_reserved_index(std::uint32_t reserved_index);
  void honour_reserved_index(std::uint32_t reserved_index);
  /// Number of skipped keys stored for a receiving chain (0 when unknown).
  [[nodiscard]] std::size_t skipped_key_count(const PublicKey32& sender) const;

  // [other mutations]
  void set_root_key(const Key32& root_key);
  void set_previous_counter(std::uint32_t counter);
  void set_unacknowledged_pre_key_message(std::optional<std::uint32_t> pre_key_id, std::int32_t signed_pre_key_id,
                                          const PublicKey32& base_key);
  void clear_unacknowledged_pre_key_message();
  void set_local_registration_id(std::uint32_t id);
  void set_remote_registration_id(std::uint32_t id);

  [[nodiscard]] RatchetSnapshot capture_snapshot() const;
  void restore_ratchet_snapshot(const RatchetSnapshot& snapshot);

  /// The stored form of this state (skipped keys written into their chains).
  [[nodiscard]] Bytes to_bytes() const;
  /// The raw structure (tests and the record codec).
  [[nodiscard]] const ferrule::ferroschema::SessionStructure& structure() const { return *s_; }
  ferrule::ferroschema::SessionStructure& mutable_structure() { return *s_; }

  /// Equality of the stored forms (tests: "unchanged" checks).
  friend bool operator==(const SessionState& a, const SessionState& b) { return a.to_bytes() == b.to_bytes(); }

 private:
  SessionState();
  [[nodiscard]] Result<std::optional<std::size_t>> find_receiver_chain(const PublicKey32& sender) const;
  SkippedKeyList& unshared_slot(std::size_t index);

  std::unique_ptr<ferrule::ferroschema::SessionStructure> s_;
  std::vector<std::shared_ptr<SkippedKeyList>> slots_;
};

/// Appends the diagnostic lines of a state's receiving chains.
void describe_receiver_chains(std::string_view label, const Result<const SessionState*>& state,
                              const SignalError* failure, std::vector<std::string>& lines);

}  // namespace ferrule::ferrobase::libsignal::protocol::state

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_STATE_H
