// device_query.h - the JIDs under which the device lists of a group's
// participants are asked for: each participant's bare JID, except that a
// participant known by its LID is asked for under its phone number when the
// send knows that number.
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_DEVICE_QUERY_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_DEVICE_QUERY_H

#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/client/context/lid_to_pn.h"

namespace ferrule::ferrobase::client::context {

/// One JID per participant, in the same order: the participant's bare form
/// (device and agent 0), replaced by the bare phone-number JID when the
/// participant is on the LID server and its user is in `lid_to_pn` (sorted
/// by LID user text). Logs each replacement at debug level.
[[nodiscard]] std::vector<Jid> device_query_jids(std::span<const Jid> participants,
                                                 std::span<const LidToPn> lid_to_pn);

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_DEVICE_QUERY_H
