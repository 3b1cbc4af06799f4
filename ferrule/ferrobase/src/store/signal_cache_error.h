// signal_cache_error.h - the one error type of the Signal cache: a code, the
// system's text (or the name of the store operation that failed) and, for
// store failures, the store's error as the cause.
#ifndef FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_ERROR_H
#define FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_ERROR_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_error.h"

namespace ferrule::ferrobase::store {

using store_backend::StoreError;

enum class SignalCacheErrorCode : std::uint8_t {
  /// A store call failed; `text` names the operation, `cause` holds its error.
  Store,
  /// A checkout or load of an address waited longer than the cache's limit
  /// for another task's checkout of that address to end.
  CheckoutTimedOut,
  /// A cached identity key is not 32 bytes long; the flush cannot write it.
  CorruptedIdentity,
  /// A stored sender-key row failed to decode or to move its chain forward.
  UnreadableSenderKey,
};

struct SignalCacheError {
  SignalCacheErrorCode code = SignalCacheErrorCode::Store;
  std::string text;
  std::optional<StoreError> cause;

  /// "<operation> failed: <store error>" for store failures, else the text.
  [[nodiscard]] std::string message() const;

  /// A failed store call `operation`.
  [[nodiscard]] static SignalCacheError store(std::string_view operation, StoreError cause);
  /// The wait for another task's checkout of an address ran out after `limit`.
  [[nodiscard]] static SignalCacheError checkout_timed_out(std::chrono::milliseconds limit);
  /// A cached identity key of `length` bytes for `address`.
  [[nodiscard]] static SignalCacheError corrupted_identity(std::string_view address, std::size_t length);
  /// A sender-key row that could not be read, with the engine's error text.
  [[nodiscard]] static SignalCacheError unreadable_sender_key(std::string engine_text);
};

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_ERROR_H
