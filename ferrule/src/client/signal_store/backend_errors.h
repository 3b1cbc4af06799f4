// backend_errors.h - how the adapter hands store and cache failures to the
// Signal engine: SignalError::BackendError with a context name, the
// failure kept as its cause (a store failure stays findable as StoreError).
#ifndef FERRULE_SRC_CLIENT_SIGNAL_STORE_BACKEND_ERRORS_H
#define FERRULE_SRC_CLIENT_SIGNAL_STORE_BACKEND_ERRORS_H

#include <string_view>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/src/store/signal_cache_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client::signal_store {

/// A cache failure in `context`: a store failure becomes "<operation>
/// failed" caused by the StoreError; any other keeps its own text.
[[nodiscard]] ferrule::ferrobase::libsignal::core::SignalError backend_error(
    std::string_view context, ferrule::ferrobase::store::SignalCacheError error);

/// Any other failure (a store call, the device record's reads, an engine
/// check of a stored record) in `context`.
[[nodiscard]] ferrule::ferrobase::libsignal::core::SignalError backend_error(
    std::string_view context, ferrule::ferrobase::support::GeneralError error);

}  // namespace ferrule::client::signal_store

#endif  // FERRULE_SRC_CLIENT_SIGNAL_STORE_BACKEND_ERRORS_H
