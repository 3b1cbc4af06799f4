#include "ferrule/src/features/signal/decrypt_for_address.h"

#include <boost/asio/awaitable.hpp>

#include <string>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"

namespace ferrule::features::signal {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::signal_store::SignalStoreAdapter;
using ferrule::ferrobase::libsignal::core::SignalError;

namespace {

using EngineResult = std::expected<protocol::DecryptResult, SignalError>;

Task<EngineResult> run_engine(SignalStoreAdapter& stores, const protocol::ProtocolAddress& address,
                              ParsedSignalMessage message) {
  if (auto* pre_key = std::get_if<protocol::PreKeySignalMessage>(&message)) {
    auto decrypting = protocol::decrypt_prekey_message_checked_out(
        protocol::SessionDecryptInput::owned(std::move(*pre_key)), address, stores, stores, stores, stores);
    co_return co_await std::move(decrypting);
  }
  auto decrypting = protocol::decrypt_signal_message_checked_out(
      std::get<protocol::SignalMessage>(std::move(message)), address, stores, stores);
  co_return co_await std::move(decrypting);
}

}  // namespace

Task<std::expected<SecretBytes, SignalError>> decrypt_for_address(DecryptContext context, Jid address_jid,
                                                                   ParsedSignalMessage message) {
  const auto address = protocol::with_jid(address_jid);
  auto locking = ferrule::cache::lock_entry(context.session_locks, std::string(address.text()));
  // Held until the engine is done and the consumed pre-key noted; released
  // on every way out.
  auto held = co_await std::move(locking);
  SignalStoreAdapter stores(context.persistence, context.cache);
  auto decrypting = run_engine(stores, address, std::move(message));
  auto result = co_await std::move(decrypting);
  if (!result) co_return std::unexpected(std::move(result.error()));
  SecretBytes plaintext(std::move(result->plaintext));
  if (result->pre_key_id) {
    auto recording = stores.record_consumed_prekey(address, *result->pre_key_id);
    co_await std::move(recording);
  }
  co_return plaintext;
}

}  // namespace ferrule::features::signal
