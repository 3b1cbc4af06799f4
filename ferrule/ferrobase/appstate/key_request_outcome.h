// key_request_outcome.h - the outcome of an app-state key request sent to
// several of the account's own devices: it fails only when every device
// failed; a partial failure is logged and the request counts as sent.
#ifndef FERRULE_FERROBASE_APPSTATE_KEY_REQUEST_OUTCOME_H
#define FERRULE_FERROBASE_APPSTATE_KEY_REQUEST_OUTCOME_H

#include <cstddef>
#include <expected>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::appstate {

/// `devices_asked` devices were asked, `failed` of them failed as listed in
/// `failures`. Every one failed: "app-state key request failed for all N
/// peer device(s): <failures>". Otherwise success, after a warning when some
/// failed.
[[nodiscard]] std::expected<void, support::GeneralError> key_request_outcome(std::size_t devices_asked,
                                                                             std::size_t failed,
                                                                             std::string_view failures);

}  // namespace ferrule::ferrobase::appstate

#endif  // FERRULE_FERROBASE_APPSTATE_KEY_REQUEST_OUTCOME_H
