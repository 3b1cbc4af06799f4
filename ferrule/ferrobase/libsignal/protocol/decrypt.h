// decrypt.h - pairwise decryption of one SignalMessage against one session
// state and against a whole record (current state, then archived states),
// returning an outcome that the caller commits once it has checked and
// saved the peer's identity; dropping the outcome rolls the record back.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DECRYPT_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DECRYPT_H

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"

namespace ferrule::ferrobase::libsignal::protocol {

using core::MessageType;
using core::ProtocolAddress;
using state::RatchetSnapshot;
using state::SessionRecord;
using state::SessionState;

/// The message to decrypt: borrowed from the caller, or owned (a parsed
/// envelope whose bytes may be decrypted in place once authenticated).
class SessionDecryptInput {
 public:
  static SessionDecryptInput borrowed(const SignalMessage& message) {
    SessionDecryptInput in;
    in.borrowed_ = &message;
    return in;
  }
  static SessionDecryptInput owned(SignalMessage message) {
    SessionDecryptInput in;
    in.owned_.emplace(std::move(message));
    return in;
  }
  static SessionDecryptInput owned(PreKeySignalMessage message) {
    SessionDecryptInput in;
    in.owned_.emplace(std::move(message));
    return in;
  }

  [[nodiscard]] bool is_owned() const noexcept { return owned_.has_value(); }
  [[nodiscard]] bool consumed() const noexcept { return consumed_; }
  /// The SignalMessage to decrypt (the embedded one of a pre-key message).
  [[nodiscard]] const SignalMessage& message() const;
  /// The owned pre-key envelope, when there is one.
  [[nodiscard]] const PreKeySignalMessage* pre_key_message() const;
  /// Takes the owned envelope's buffer out (the input is consumed).
  [[nodiscard]] SharedBytes consume(std::size_t& ct_begin, std::size_t& ct_end);

 private:
  SessionDecryptInput() = default;
  const SignalMessage* borrowed_ = nullptr;
  std::optional<std::variant<SignalMessage, PreKeySignalMessage>> owned_;
  bool consumed_ = false;
};

enum class StateMode : std::uint8_t { Current, Archived };

struct DeferredChainKey {
  PublicKey32 sender_ratchet_key{};
  ChainKey chain_key;
};

/// Success of one state's attempt: InOrder (nothing changed yet) or Changed.
struct StateDecryptResult {
  Bytes plaintext;
  std::optional<DeferredChainKey> in_order;  // InOrder when set
  std::optional<RatchetSnapshot> snapshot;   // Changed when set
  bool ratchet_step = false;
};

/// A decryption that counts only after commit(); destroying it uncommitted
/// rolls the record back.
class DecryptOutcome {
 public:
  enum class Kind : std::uint8_t { Deferred, Current, Archived, Taken };

  DecryptOutcome(DecryptOutcome&& o) noexcept;
  DecryptOutcome& operator=(DecryptOutcome&&) = delete;
  ~DecryptOutcome();

  /// The state that decrypted the message.
  [[nodiscard]] const SessionState& state() const;
  [[nodiscard]] bool used_archived_state() const noexcept { return kind_ == Kind::Archived; }
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// Makes the decryption permanent and hands out the plaintext.
  [[nodiscard]] Bytes commit();
  /// For an Archived outcome only: makes the decryption permanent but puts
  /// the decrypting state back at its archive index, so the record's
  /// current state stays current (a late message of a superseded session).
  [[nodiscard]] Bytes commit_keeping_current();

 private:
  friend class OutcomeFactory;
  DecryptOutcome() = default;
  void rollback() noexcept;

  Kind kind_ = Kind::Taken;
  Bytes plaintext_;
  SessionRecord* record_ = nullptr;
  std::optional<DeferredChainKey> deferred_;
  std::optional<RatchetSnapshot> snapshot_;
  bool ratchet_step_ = false;
  std::optional<SessionState> archived_state_;
  std::size_t archive_index_ = 0;
};

/// One state's attempt; leaves the state unchanged on failure.
[[nodiscard]] std::expected<StateDecryptResult, SignalError> decrypt_with_session_state(
    StateMode mode, SessionState& state, SessionDecryptInput& input, MessageType type, const ProtocolAddress& address,
    core::RandomSource& random);

/// The record's decryption: current state, then archived states (for a
/// whisper message only).
[[nodiscard]] std::expected<DecryptOutcome, SignalError> decrypt_with_session_record(
    SessionRecord& record, SessionDecryptInput& input, MessageType type, const ProtocolAddress& address,
    core::RandomSource& random);

/// Decryption with the archived state at `index` alone; on success the
/// outcome is Archived (the state is out of the archive until it settles).
[[nodiscard]] std::expected<DecryptOutcome, SignalError> decrypt_with_archived_state(
    SessionRecord& record, std::size_t index, SessionDecryptInput& input, MessageType type,
    const ProtocolAddress& address, core::RandomSource& random);

/// The multi-line failure report of a decryption.
[[nodiscard]] std::string describe_decryption_failure(const ProtocolAddress& address, const std::vector<SignalError>& errors,
                                        const SessionRecord& record, const SignalMessage& message);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DECRYPT_H
