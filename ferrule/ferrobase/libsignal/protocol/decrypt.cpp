#include "ferrule/ferrobase/libsignal/protocol/decrypt.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {

// [SessionDecryptInput]
const SignalMessage& SessionDecryptInput::message() const {
  if (borrowed_ != nullptr) return *borrowed_;
  if (consumed_) core::detail::fatal("a consumed decrypt input has no message");
  if (const auto* m = std::get_if<SignalMessage>(&*owned_)) return *m;
  return std::get<PreKeySignalMessage>(*owned_).message();
}

const PreKeySignalMessage* SessionDecryptInput::pre_key_message() const {
  if (!owned_) return nullptr;
  return std::get_if<PreKeySignalMessage>(&*owned_);
}

SharedBytes SessionDecryptInput::consume(std::size_t& ct_begin, std::size_t& ct_end) {
  consumed_ = true;
  SignalMessage inner = std::holds_alternative<SignalMessage>(*owned_)
                            ? std::move(std::get<SignalMessage>(*owned_))
                            : std::move(std::get<PreKeySignalMessage>(*owned_)).into_message();
  owned_.reset();
  ct_begin = inner.buffer_offset() + inner.ciphertext_begin();
  ct_end = inner.buffer_offset() + inner.ciphertext_end();
  SharedBytes buffer = std::move(inner).release_buffer();
  return buffer;
}

namespace {

/// The logger target of this file.
constexpr std::string_view kDecryptLogTarget = "ferrobase_libsignal::protocol::session_cipher";


/// How far ahead of a receiving chain a message counter may be: further for
/// a session with another device of the own account, which may have sent
/// many messages to other devices in between.
constexpr std::uint32_t kSessionFutureLimit = 2000;
constexpr std::uint32_t kOwnDeviceFutureLimit = 25000;

std::expected<Bytes, std::string> aes_cbc_decrypt_to_scratch(const Key32& key, const core::Iv16& iv,
                                                             ByteView ciphertext) {
  ScratchBuffer& scratch = decrypt_scratch();
  scratch.recycle();
  scratch.bytes().clear();
  auto r = crypto::crypto_provider().aes256_cbc_decrypt(key.bytes, iv.bytes, ciphertext, scratch.bytes());
  if (!r) return std::unexpected(std::string("failed to decrypt"));
  return scratch.take();
}

std::expected<Bytes, SignalError> decrypt_session_message(const MessageKeySource& source,
                                                          [[maybe_unused]] StateMode mode,
                                                          const ProtocolAddress& address, MessageType type,
                                                          const SessionState& state, SessionDecryptInput& input) {
  const MessageKeys keys = into_message_keys(source);
  ORVO_TRY(remote, state.remote_identity_key());
  if (!remote) return std::unexpected(SignalError::invalid_session("cannot decrypt without remote identity key"));
  ORVO_TRY(local, state.local_identity_key());
  const SignalMessage& message = input.message();
  ORVO_TRY(mac_ok, message.verify_mac(*remote, local, keys.mac_key.view()));
  if (!mac_ok) {
    if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::warn))
      log->warn("MAC verification failed for message from {}: their identity {} our identity {}", address.text(),
               core::to_hex(remote->data(), 32), core::to_hex(local.data(), 32));
    return std::unexpected(SignalError::bad_mac(type));
  }
  std::expected<Bytes, std::string> plaintext;
  if (input.is_owned()) {
    std::size_t begin = 0;
    std::size_t end = 0;
    SharedBytes buffer = input.consume(begin, end);
    if (buffer.use_count() == 1) {
      Bytes& b = *buffer;
      std::memmove(b.data(), b.data() + begin, end - begin);
      b.resize(end - begin);
      auto r = crypto::crypto_provider().aes256_cbc_decrypt_in_place(keys.cipher_key.bytes, keys.iv.bytes, b);
      if (r)
        plaintext = std::move(b);
      else
        plaintext = std::unexpected(std::string("failed to decrypt"));
    } else {
      plaintext = aes_cbc_decrypt_to_scratch(keys.cipher_key, keys.iv, ByteView(*buffer).subspan(begin, end - begin));
    }
  } else {
    plaintext = aes_cbc_decrypt_to_scratch(keys.cipher_key, keys.iv, message.body());
  }
  if (!plaintext) {
    ferrule::ferrobase::support::logger_for(kDecryptLogTarget)->warn("failed to decrypt 1:1 message: {}", plaintext.error());
    return std::unexpected(SignalError::invalid_message(type, "failed to decrypt"));
  }
  return std::move(*plaintext);
}

struct ChainForMessage {
  ChainKey chain_key;
  bool ratchet_step = false;
  Key32 root_key;
  std::uint32_t previous_counter = 0;
};

std::expected<ChainForMessage, SignalError> chain_key_for_message(SessionState& state, const PublicKey32& sender,
                                                                  const std::optional<state::ReceiverChainKey>& found,
                                                                  const ProtocolAddress& address) {
  ChainForMessage out;
  if (found) {
    if (!found->open) return std::unexpected(SignalError::invalid_session("receiver chain is closed"));
    out.chain_key = found->chain_key;
    return out;
  }
  if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::debug))
    log->debug("{} creating new chains.", address.text());
  ORVO_TRY(root, state.root_key());
  ORVO_TRY(ours, state.sender_ratchet_private_key());
  ORVO_TRY(step, root_key_step(root, sender, ours));
  ORVO_TRY(sending, state.sender_chain_key());
  state.add_receiver_chain(sender, step.second);
  out.chain_key = step.second;
  out.ratchet_step = true;
  out.root_key = step.first;
  out.previous_counter = sending.index == 0 ? 0 : sending.index - 1;
  return out;
}

std::expected<MessageKeySource, SignalError> message_keys_for_counter(SessionState& state, const PublicKey32& sender,
                                                                      const ProtocolAddress& address,
                                                                      MessageType type, const ChainKey& chain,
                                                                      std::uint32_t counter) {
  const std::uint32_t index = chain.index;
  if (counter < index) {
    ORVO_TRY(taken, state.take_message_keys(sender, counter));
    if (!taken) return std::unexpected(SignalError::duplicated_message(index, counter));
    return std::move(*taken);
  }
  ORVO_TRY(with_self, state.session_with_self());
  const std::uint32_t limit = with_self ? kOwnDeviceFutureLimit : kSessionFutureLimit;
  if (counter - index > limit) {
    ferrule::ferrobase::support::logger_for(kDecryptLogTarget)
        ->error("{} Exceeded future message limit: {}, index: {}, counter: {})", address.text(), limit, index, counter);
    return std::unexpected(SignalError::invalid_message(type, "message from too far into the future"));
  }
  ChainKey working = chain;
  while (working.index < counter) {
    ORVO_TRY(step, step_with_message_keys(working));
    auto stored = state.set_message_keys(sender, std::move(step.first));
    if (!stored) return std::unexpected(SignalError::invalid_session(stored.error().text()));
    working = step.second;
  }
  ORVO_TRY(last, step_with_message_keys(working));
  auto set = state.set_receiver_chain_key(sender, last.second);
  if (!set) return std::unexpected(SignalError::invalid_session(set.error().text()));
  return MessageKeySource(std::move(last.first));
}

}  // namespace

std::expected<StateDecryptResult, SignalError> decrypt_with_session_state(StateMode mode, SessionState& state,
                                                                          SessionDecryptInput& input,
                                                                          MessageType type,
                                                                          const ProtocolAddress& address,
                                                                          core::RandomSource& random) {
  if (!state.root_key()) return std::unexpected(SignalError::invalid_message(type, "No session available to decrypt"));
  const SignalMessage& message = input.message();
  if (state.session_version() != message.message_version())
    return std::unexpected(SignalError::unrecognized_message_version(message.message_version()));
  const PublicKey32 sender = message.sender_ratchet_key();
  const std::uint32_t counter = message.counter();
  ORVO_TRY(found, state.get_receiver_chain_key(sender));

  if (found && found->open && counter == found->chain_key.index) {
    ORVO_TRY(step, step_with_message_keys(found->chain_key));
    ORVO_TRY(plaintext, decrypt_session_message(MessageKeySource(std::move(step.first)), mode, address, type,
                                                state, input));
    StateDecryptResult result;
    result.plaintext = std::move(plaintext);
    result.in_order = DeferredChainKey{sender, step.second};
    return result;
  }

  RatchetSnapshot snapshot = state.capture_snapshot();
  auto attempt = [&]() -> std::expected<StateDecryptResult, SignalError> {
    StateDecryptResult result;
    if (found && !found->open) {
      if (counter >= found->chain_key.index)
        return std::unexpected(SignalError::invalid_session("receiver chain is closed"));
      ORVO_TRY(taken, state.take_message_keys(sender, counter));
      if (!taken) return std::unexpected(SignalError::duplicated_message(found->chain_key.index, counter));
      ORVO_TRY(plaintext, decrypt_session_message(*taken, mode, address, type, state, input));
      result.plaintext = std::move(plaintext);
      return result;
    }
    ORVO_TRY(chain, chain_key_for_message(state, sender, found, address));
    ORVO_TRY(keys, message_keys_for_counter(state, sender, address, type, chain.chain_key, counter));
    ORVO_TRY(plaintext, decrypt_session_message(keys, mode, address, type, state, input));
    if (chain.ratchet_step) {
      const Key32 our_private = crypto::generate_private_key(random);
      const auto our_public = derive_public_key(our_private);
      auto step = root_key_step(chain.root_key, sender, our_private);
      if (!step) {
        core::wipe(plaintext);
        return std::unexpected(step.error());
      }
      state.set_root_key(step->first);
      state.set_previous_counter(chain.previous_counter);
      state.set_sender_chain(our_public, our_private, step->second);
      result.ratchet_step = true;
    }
    result.plaintext = std::move(plaintext);
    return result;
  };
  auto result = attempt();
  if (!result) {
    state.restore_ratchet_snapshot(snapshot);
    return std::unexpected(result.error());
  }
  result->snapshot = std::move(snapshot);
  return result;
}

// [DecryptOutcome]
class OutcomeFactory {
 public:
  static DecryptOutcome deferred(Bytes plaintext, SessionRecord& record, DeferredChainKey key) {
    DecryptOutcome o;
    o.kind_ = DecryptOutcome::Kind::Deferred;
    o.plaintext_ = std::move(plaintext);
    o.record_ = &record;
    o.deferred_ = std::move(key);
    return o;
  }
  static DecryptOutcome current(Bytes plaintext, SessionRecord& record, RatchetSnapshot snapshot, bool ratchet_step) {
    DecryptOutcome o;
    o.kind_ = DecryptOutcome::Kind::Current;
    o.plaintext_ = std::move(plaintext);
    o.record_ = &record;
    o.snapshot_ = std::move(snapshot);
    o.ratchet_step_ = ratchet_step;
    return o;
  }
  static DecryptOutcome archived(StateDecryptResult result, SessionRecord& record, SessionState state,
                                 std::size_t index) {
    DecryptOutcome o;
    o.kind_ = DecryptOutcome::Kind::Archived;
    o.plaintext_ = std::move(result.plaintext);
    o.record_ = &record;
    o.deferred_ = std::move(result.in_order);
    o.snapshot_ = std::move(result.snapshot);
    o.ratchet_step_ = result.ratchet_step;
    o.archived_state_ = std::move(state);
    o.archive_index_ = index;
    return o;
  }
};

DecryptOutcome::DecryptOutcome(DecryptOutcome&& o) noexcept
    : kind_(o.kind_),
      plaintext_(std::move(o.plaintext_)),
      record_(o.record_),
      deferred_(std::move(o.deferred_)),
      snapshot_(std::move(o.snapshot_)),
      ratchet_step_(o.ratchet_step_),
      archived_state_(std::move(o.archived_state_)),
      archive_index_(o.archive_index_) {
  o.kind_ = Kind::Taken;
}

DecryptOutcome::~DecryptOutcome() {
  rollback();
  core::wipe(plaintext_);
}

const SessionState& DecryptOutcome::state() const {
  if (kind_ == Kind::Taken) core::detail::fatal("a live decrypt transaction owns its rollback");
  if (kind_ == Kind::Archived) return *archived_state_;
  if (!record_->current()) {
    core::detail::fatal(kind_ == Kind::Deferred ? "a deferred decrypt keeps the current state installed"
                                                : "a current decrypt transaction keeps the current state installed");
  }
  return *record_->current();
}

Bytes DecryptOutcome::commit() {
  const Kind kind = kind_;
  kind_ = Kind::Taken;
  switch (kind) {
    case Kind::Deferred: {
      auto& current = record_->current_mut();
      if (!current) core::detail::fatal("a deferred decrypt keeps the current state installed");
      if (!current->set_receiver_chain_key(deferred_->sender_ratchet_key, deferred_->chain_key))
        core::detail::fatal("the deferred in-order receiver chain remains installed");
      current->clear_unacknowledged_pre_key_message();
      break;
    }
    case Kind::Current: {
      auto& current = record_->current_mut();
      if (!current) core::detail::fatal("a current decrypt transaction keeps the current state installed");
      current->clear_unacknowledged_pre_key_message();
      if (ratchet_step_ && !record_->reservation_disabled)
        record_->reserved_index = std::min<std::uint32_t>(record_->reserved_index, 64);
      snapshot_.reset();
      break;
    }
    case Kind::Archived: {
      SessionState state = std::move(*archived_state_);
      archived_state_.reset();
      if (deferred_ && !state.set_receiver_chain_key(deferred_->sender_ratchet_key, deferred_->chain_key))
        core::detail::fatal("the deferred in-order receiver chain remains installed");
      snapshot_.reset();
      state.clear_unacknowledged_pre_key_message();
      if (ratchet_step_)
        record_->install_new_state(std::move(state));
      else
        record_->promote_archived_state(std::move(state));
      break;
    }
    case Kind::Taken: core::detail::fatal("a live decrypt transaction owns its rollback");
  }
  return std::move(plaintext_);
}

Bytes DecryptOutcome::commit_keeping_current() {
  if (kind_ != Kind::Archived) core::detail::fatal("only an archived decrypt can stay in the archive");
  kind_ = Kind::Taken;
  SessionState state = std::move(*archived_state_);
  archived_state_.reset();
  if (deferred_ && !state.set_receiver_chain_key(deferred_->sender_ratchet_key, deferred_->chain_key))
    core::detail::fatal("the deferred in-order receiver chain remains installed");
  snapshot_.reset();
  state.clear_unacknowledged_pre_key_message();
  record_->restore_archived_state(archive_index_, state);
  return std::move(plaintext_);
}

void DecryptOutcome::rollback() noexcept {
  const Kind kind = kind_;
  kind_ = Kind::Taken;
  switch (kind) {
    case Kind::Deferred:
    case Kind::Taken: return;
    case Kind::Current:
      if (record_->current_mut() && snapshot_) record_->current_mut()->restore_ratchet_snapshot(*snapshot_);
      return;
    case Kind::Archived:
      if (!archived_state_) return;
      if (snapshot_) archived_state_->restore_ratchet_snapshot(*snapshot_);
      record_->restore_archived_state(archive_index_, *archived_state_);
      archived_state_.reset();
      return;
  }
}

// [record-level decryption]
namespace {

void log_decrypt_failure(MessageType type, const ProtocolAddress& address, const SignalMessage& message,
                         const SessionState& state, const SignalError& error) {
  const auto level =
      error.kind() == core::SignalErrorKind::DuplicatedMessage ? spdlog::level::debug : spdlog::level::warn;
  const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget);
  if (!log->should_log(level)) return;
  log->log(level,
          "Failed to decrypt {} message with ratchet key: {} and counter: {}. Session loaded for {}. Local session "
          "has base key: {} and counter: {}. {}",
          core::name(type), core::to_hex(message.sender_ratchet_key().data(), 32), message.counter(), address.text(),
          state.sender_ratchet_key_for_log(), state.previous_counter(), error.message());
}

SignalError choose_error(const std::vector<SignalError>& errors, MessageType type) {
  for (const auto& e : errors)
    if (e.kind() == core::SignalErrorKind::KeyAgreementFailed) return e;
  for (const auto& e : errors)
    if (e.kind() == core::SignalErrorKind::BadMac) return SignalError::bad_mac(type);
  return SignalError::invalid_message(type, "decryption failed");
}

}  // namespace

std::string describe_decryption_failure(const ProtocolAddress& address, const std::vector<SignalError>& errors,
                                        const SessionRecord& record, const SignalMessage& message) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Message from {} failed to decrypt; sender ratchet public key {} message counter {}",
                              address.text(), core::to_hex(message.sender_ratchet_key().data(), 32),
                              message.counter()));
  std::size_t next_error = 0;
  auto take_error = [&]() -> const SignalError* {
    if (next_error < errors.size()) return &errors[next_error++];
    return nullptr;
  };
  if (record.current()) {
    const SessionState* s = &*record.current();
    state::describe_receiver_chains("0", state::Result<const SessionState*>(s), take_error(), lines);
  } else {
    lines.emplace_back("No current session");
  }
  for (std::size_t i = 0; i < record.archived().size(); ++i) {
    const std::string label = fmt::format("{}", i + 1);
    auto decoded = state::decode_state(record.archived()[i]);
    const SignalError* failure = take_error();
    if (decoded) {
      const SessionState* s = &*decoded;
      state::describe_receiver_chains(label, state::Result<const SessionState*>(s), failure, lines);
    } else {
      state::describe_receiver_chains(
          label, state::Result<const SessionState*>(std::unexpected(SignalError::invalid_session(
                     "failed to decode archived session protobuf"))),
          failure, lines);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::expected<DecryptOutcome, SignalError> decrypt_with_archived_state(SessionRecord& record, std::size_t index,
                                                                       SessionDecryptInput& input, MessageType type,
                                                                       const ProtocolAddress& address,
                                                                       core::RandomSource& random) {
  auto state = record.take_archived_state(index);
  if (!state) return std::unexpected(SignalError::invalid_session("failed to decode archived session protobuf"));
  auto result = decrypt_with_session_state(StateMode::Archived, *state, input, type, address, random);
  if (!result) {
    if (!input.consumed()) log_decrypt_failure(type, address, input.message(), *state, result.error());
    record.restore_archived_state(index, *state);
    return std::unexpected(result.error());
  }
  if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::debug))
    log->debug("decrypted {} message from {} with PREVIOUS session state (base key {})", core::name(type),
              address.text(), state->sender_ratchet_key_for_log());
  return OutcomeFactory::archived(std::move(*result), record, std::move(*state), index);
}

std::expected<DecryptOutcome, SignalError> decrypt_with_session_record(SessionRecord& record,
                                                                       SessionDecryptInput& input, MessageType type,
                                                                       const ProtocolAddress& address,
                                                                       core::RandomSource& random) {
  std::vector<SignalError> errors;
  if (auto current = record.take_current()) {
    auto result = decrypt_with_session_state(StateMode::Current, *current, input, type, address, random);
    if (result) {
      if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::debug))
        log->debug("decrypted {} message from {} with current session state (base key {})", core::name(type),
                  address.text(), current->sender_ratchet_key_for_log());
      record.put_current(std::move(*current));
      if (result->in_order)
        return OutcomeFactory::deferred(std::move(result->plaintext), record, std::move(*result->in_order));
      return OutcomeFactory::current(std::move(result->plaintext), record, std::move(*result->snapshot),
                                     result->ratchet_step);
    }
    const SignalError error = result.error();
    if (error.kind() == core::SignalErrorKind::DuplicatedMessage) {
      log_decrypt_failure(type, address, input.message(), *current, error);
      record.put_current(std::move(*current));
      if (type == MessageType::PreKey) return std::unexpected(error);
      errors.push_back(error);
    } else if (input.consumed()) {
      record.put_current(std::move(*current));
      return std::unexpected(error);
    } else {
      log_decrypt_failure(type, address, input.message(), *current, error);
      errors.push_back(error);
      record.put_current(std::move(*current));
      if (type == MessageType::PreKey) {
        ferrule::ferrobase::support::logger_for(kDecryptLogTarget)->warn("{}", describe_decryption_failure(address, errors, record, input.message()));
        return std::unexpected(choose_error(errors, type));
      }
    }
  }

  const std::size_t archived = record.archived_count();
  for (std::size_t k = 0; k < archived; ++k) {
    auto state = record.take_archived_state(k);
    if (!state) break;
    auto result = decrypt_with_session_state(StateMode::Archived, *state, input, type, address, random);
    if (result) {
      if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::debug))
        log->debug("decrypted {} message from {} with PREVIOUS session state (base key {})", core::name(type),
                  address.text(), state->sender_ratchet_key_for_log());
      return OutcomeFactory::archived(std::move(*result), record, std::move(*state), k);
    }
    const SignalError error = result.error();
    if (input.consumed()) {
      record.restore_archived_state(k, *state);
      return std::unexpected(error);
    }
    log_decrypt_failure(type, address, input.message(), *state, error);
    errors.push_back(error);
    record.restore_archived_state(k, *state);
    if (error.kind() == core::SignalErrorKind::DuplicatedMessage && type == MessageType::PreKey)
      return std::unexpected(error);
  }

  for (const auto& e : errors) {
    if (e.kind() != core::SignalErrorKind::DuplicatedMessage) continue;
    if (const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget); log->should_log(spdlog::level::debug))
      log->debug(
          "Replayed message from {}: chain recognized, counter {} already consumed (chain {}, {} previous states). "
          "Expected when a reconnect redelivers a message whose ack the server never saw.",
          address.text(), e.second_number(), e.first_number(), record.archived_count());
    return std::unexpected(e);
  }
  const auto log = ferrule::ferrobase::support::logger_for(kDecryptLogTarget);
  if (record.current()) {
    log->error("No valid session for recipient: {}, current session base key {}, number of previous states: {}",
              address.text(), record.current()->sender_ratchet_key_for_log(), record.archived_count());
  } else {
    log->error("No valid session for recipient: {}, (no current session state), number of previous states: {}",
              address.text(), record.archived_count());
  }
  if (log->should_log(spdlog::level::err))
    log->error("{}", describe_decryption_failure(address, errors, record, input.message()));
  return std::unexpected(choose_error(errors, type));
}

}  // namespace ferrule::ferrobase::libsignal::protocol
