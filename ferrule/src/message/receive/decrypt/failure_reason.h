// failure_reason.h - the DecryptFailure reason of a Signal engine error, as
// the pairwise and the group passes choose it.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_FAILURE_REASON_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_FAILURE_REASON_H

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/src/message/receive/classify/classified_message.h"

namespace ferrule::message::receive::decrypt {

using classify::DecryptFailureReason;
using ferrule::ferrobase::libsignal::core::SignalError;

/// The reason of a pairwise failure: the error's own reason where it has
/// one, `fallback` for the rest (and for a closed receiver chain).
[[nodiscard]] DecryptFailureReason failure_reason_from_error(const SignalError& error,
                                                             DecryptFailureReason fallback) noexcept;

/// The reason of a group failure: as above, with a signature failure and
/// an unknown message version counted as an invalid message and
/// SessionError as the fallback.
[[nodiscard]] DecryptFailureReason group_failure_reason(const SignalError& error) noexcept;

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_FAILURE_REASON_H
