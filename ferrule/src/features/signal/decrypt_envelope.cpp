#include "ferrule/src/features/signal/decrypt_envelope.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "ferrule/src/features/signal/decrypt_for_address.h"

namespace ferrule::features::signal {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::lid_pn::SignalMigrationCounts;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;

namespace {

std::expected<ParsedSignalMessage, SignalApiError> parse_envelope(EnvelopeKind kind,
                                                                  std::span<const std::uint8_t> ciphertext) {
  if (kind == EnvelopeKind::PreKey) {
    auto parsed = protocol::PreKeySignalMessage::from_bytes(ciphertext);
    if (!parsed) return std::unexpected(SignalApiError::protocol(std::move(parsed.error())));
    return ParsedSignalMessage(std::move(*parsed));
  }
  auto parsed = protocol::SignalMessage::from_bytes(ciphertext);
  if (!parsed) return std::unexpected(SignalApiError::protocol(std::move(parsed.error())));
  return ParsedSignalMessage(std::move(*parsed));
}

bool matching_namespaces(JidServer source, JidServer destination) noexcept {
  return (source == JidServer::Pn && destination == JidServer::Lid) ||
         (source == JidServer::Hosted && destination == JidServer::HostedLid);
}

}  // namespace

Task<std::expected<SecretBytes, SignalApiError>> decrypt_envelope(DecryptContext context, Jid sender, EnvelopeKind kind,
                                                                 std::span<const std::uint8_t> ciphertext) {
  if (kind == EnvelopeKind::SenderKey) {
    co_return std::unexpected(SignalApiError::unsupported("use decrypt_group_message for sender-key messages"));
  }
  if (kind == EnvelopeKind::Bot) {
    co_return std::unexpected(
        SignalApiError::unsupported("msmsg envelopes are not Signal messages; use the bot_message path"));
  }
  auto parsed = parse_envelope(kind, ciphertext);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));

  Jid address_jid = sender;
  if (context.resolve_lid_jid) {
    auto resolving = context.resolve_lid_jid(sender);
    address_jid = co_await std::move(resolving);
  }
  auto first = decrypt_for_address(context, address_jid, *parsed);
  auto decrypted = co_await std::move(first);
  if (!decrypted && decrypted.error().kind() == SignalErrorKind::SessionNotFound &&
      address_jid.server != sender.server) {
    auto remembered = std::move(decrypted.error());
    auto migrating = migrate_for_decrypt(context, sender, address_jid);
    auto migrated = co_await std::move(migrating);
    if (!migrated) co_return std::unexpected(std::move(migrated.error()));
    if (migrated->sessions_moved == 0) co_return std::unexpected(SignalApiError::protocol(std::move(remembered)));
    // One more attempt under the LID; its result stands.
    auto second = decrypt_for_address(context, address_jid, std::move(*parsed));
    decrypted = co_await std::move(second);
  }
  if (!decrypted) co_return std::unexpected(SignalApiError::protocol(std::move(decrypted.error())));

  // The state that decrypted the envelope is durable before anyone sees
  // the plaintext; on failure the plaintext is wiped with its buffer.
  auto flushing = flush_signal_state(context);
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return std::unexpected(SignalApiError::internal(std::move(flushed.error())));
  co_return std::move(*decrypted);
}

Task<std::expected<SignalMigrationCounts, SignalApiError>> migrate_for_decrypt(DecryptContext context, Jid source,
                                                                              Jid destination) {
  if (!matching_namespaces(source.server, destination.server)) {
    co_return std::unexpected(SignalApiError::invalid_input(
        "source and destination must be matching phone and linked-identifier namespaces"));
  }
  const std::string source_user(source.user.view());
  const auto backend = context.persistence->backend();
  auto asking = context.cache->knows_user(*backend, source_user);
  const auto known = co_await std::move(asking);
  // A failed query counts as "maybe": the migration finds out itself.
  SignalMigrationCounts counts;
  if ((!known || *known) && context.migrate_signal_state) {
    auto migrating = context.migrate_signal_state(source.to_bare(), destination.to_bare());
    counts = co_await std::move(migrating);
  }
  bool flush = true;
  if (counts.sessions_moved == 0 && counts.identities_moved == 0 && counts.pn_identities_removed == 0) {
    auto probing = context.cache->has_unflushed_for_user(source_user);
    flush = co_await std::move(probing);
  }
  if (flush) {
    auto flushing = flush_signal_state(context);
    auto flushed = co_await std::move(flushing);
    if (!flushed) co_return std::unexpected(SignalApiError::internal(std::move(flushed.error())));
  }
  co_return counts;
}

}  // namespace ferrule::features::signal
