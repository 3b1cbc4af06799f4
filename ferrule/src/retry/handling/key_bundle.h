// key_bundle.h - the key bundle a retry receipt may carry (the requesting
// device's identity key, a one-time pre-key, its signed pre-key and, for a
// companion, its signed device identity), checked and installed as a fresh
// Signal session with that device before the message is encrypted again.
//
//   if (!co_await install_key_bundle(client, state, request, target, receipt, own_account)) co_return;  // rejected
//
// True: go on with the retry (the bundle was installed, or there was none).
// False: a bundle was present but rejected; nothing was written then.
// Log target ferrule::retry.
#ifndef FERRULE_SRC_RETRY_HANDLING_KEY_BUNDLE_H
#define FERRULE_SRC_RETRY_HANDLING_KEY_BUNDLE_H

#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/retry/handling/retry_request.h"
#include "ferrule/src/retry/handling/retry_services.h"

namespace ferrule::retry::handling {

/// Installs the receipt's key bundle as the session with `target`.
[[nodiscard]] Task<bool> install_key_bundle(ClientPtr client, std::shared_ptr<RetryState> state, RetryRequest request,
                                            Jid target, std::shared_ptr<const Node> receipt, bool own_account);

/// The steps of install_key_bundle with their failure as text (tests).
[[nodiscard]] Task<std::expected<void, std::string>> try_install_key_bundle(ClientPtr client,
                                                                          std::shared_ptr<RetryState> state,
                                                                          RetryRequest request, Jid target,
                                                                          std::shared_ptr<const Node> receipt,
                                                                          bool own_account);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_KEY_BUNDLE_H
