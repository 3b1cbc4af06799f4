#include "ferrule/ferrobase/src/store/signal_cache_error.h"

#include <fmt/format.h>

namespace ferrule::ferrobase::store {

std::string SignalCacheError::message() const {
  if (!cause) return text;
  return fmt::format("{} failed: {}", text, cause->to_string());
}

SignalCacheError SignalCacheError::store(std::string_view operation, StoreError error) {
  return SignalCacheError{SignalCacheErrorCode::Store, std::string(operation), std::move(error)};
}

SignalCacheError SignalCacheError::checkout_timed_out(std::chrono::milliseconds limit) {
  return SignalCacheError{
      SignalCacheErrorCode::CheckoutTimedOut,
      fmt::format("gave up after {} ms waiting for another task's checkout of the session", limit.count()),
      std::nullopt};
}

SignalCacheError SignalCacheError::corrupted_identity(std::string_view address, std::size_t length) {
  return SignalCacheError{
      SignalCacheErrorCode::CorruptedIdentity,
      fmt::format("Corrupted identity key for {}: expected 32 bytes, got {}", address, length), std::nullopt};
}

SignalCacheError SignalCacheError::unreadable_sender_key(std::string engine_text) {
  return SignalCacheError{SignalCacheErrorCode::UnreadableSenderKey, std::move(engine_text), std::nullopt};
}

}  // namespace ferrule::ferrobase::store
