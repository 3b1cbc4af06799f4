#include "ferrule/src/features/signal/decrypt_context.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"

namespace ferrule::features::signal {

DecryptContext decrypt_context_for(const ferrule::client::Client& client,
                                   std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping,
                                   std::function<Task<std::expected<void, GeneralError>>()> flush) {
  DecryptContext context;
  context.persistence = client.persistence();
  context.cache = client.signal_cache();
  if (const auto caches = client.caches()) context.session_locks = caches->session_locks;
  if (mapping) {
    context.resolve_lid_jid = [mapping](Jid jid) { return mapping->resolve_lid_jid(std::move(jid)); };
    context.migrate_signal_state = [mapping](Jid phone, Jid lid) {
      return mapping->migrate_signal_address(std::move(phone), std::move(lid));
    };
  }
  context.flush = std::move(flush);
  return context;
}

Task<std::expected<void, GeneralError>> flush_signal_state(const DecryptContext& context) {
  if (context.flush) {
    auto flushing = context.flush();
    co_return co_await std::move(flushing);
  }
  const auto backend = context.persistence->backend();
  auto flushing = context.cache->flush(*backend);
  auto flushed = co_await std::move(flushing);
  if (!flushed) {
    auto& error = flushed.error();
    if (error.cause) {
      auto cause = std::move(*error.cause);
      co_return std::unexpected(GeneralError::context("Failed to flush signal cache", std::move(cause)));
    }
    co_return std::unexpected(GeneralError::context_boxed(
        "Failed to flush signal cache", ferrule::ferrobase::support::make_text_error(error.message())));
  }
  co_return std::expected<void, GeneralError>{};
}

}  // namespace ferrule::features::signal
