// downcast_client_error.h - the error of a failed send turned into the
// SendError that the application's send operations return.
//
//   return std::unexpected(downcast_client_error(std::move(error)));
//
// Only the error value itself is looked at (and, for a group error's
// Internal case, the error that it wraps); its chain of causes is not
// walked, so a wrapper keeps its own meaning.
#ifndef FERRULE_SRC_REQUEST_SEND_CONVERSION_DOWNCAST_CLIENT_ERROR_H
#define FERRULE_SRC_REQUEST_SEND_CONVERSION_DOWNCAST_CLIENT_ERROR_H

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::request::send_conversion {

/// The first matching rule: a SendError as it is; the recipient-encryption
/// error as NoRecipientDevice; PrimaryDeviceRejected as itself; a group
/// error's Iq as Iq, InvalidRequest as InvalidRequest, Internal converted
/// again from what it wraps, Mex and DescriptionConflict as Internal; a
/// client error's not-logged-in as NotLoggedIn, its Iq case as Iq, any
/// other case as Client; an IqError as Iq; anything else as Internal.
/// Never fails.
[[nodiscard]] SendError downcast_client_error(ferrule::ferrobase::support::GeneralError error);

}  // namespace ferrule::request::send_conversion

#endif  // FERRULE_SRC_REQUEST_SEND_CONVERSION_DOWNCAST_CLIENT_ERROR_H
