// disappearing_mode.h - the request that sets the account's default timer
// for disappearing messages.
#ifndef FERRULE_FERROBASE_SRC_IQ_DISAPPEARING_MODE_DISAPPEARING_MODE_H
#define FERRULE_FERROBASE_SRC_IQ_DISAPPEARING_MODE_DISAPPEARING_MODE_H

#include <cstdint>

#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::disappearing_mode {

/// A "set" in namespace "disappearing_mode" to the server whose content is
/// <disappearing_mode duration="<seconds>"/>; 0 turns the default off.
/// Never fails.
[[nodiscard]] InfoQuery build_set_iq(std::uint32_t duration_seconds);

}  // namespace ferrule::ferrobase::iq::disappearing_mode

#endif  // FERRULE_FERROBASE_SRC_IQ_DISAPPEARING_MODE_DISAPPEARING_MODE_H
