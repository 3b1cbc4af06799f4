// stanza_time.h - the time a stanza carries in its "t" attribute.
#ifndef FERRULE_FERROBASE_SRC_TIME_STANZA_TIME_H
#define FERRULE_FERROBASE_SRC_TIME_STANZA_TIME_H

#include <chrono>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::time {

/// The "t" attribute of `node` as whole seconds after the Unix epoch, when
/// it is an unsigned decimal ("+" accepted) that a system time point can
/// hold; otherwise `clock`'s current wall time to the millisecond.
[[nodiscard]] std::chrono::system_clock::time_point t_attr_or_now(const binary::Node& node,
                                                                  const support::Clock& clock);

}  // namespace ferrule::ferrobase::time

#endif  // FERRULE_FERROBASE_SRC_TIME_STANZA_TIME_H
