// connection_activity.h - the client's name for the connection's activity
// record, which the frame sender writes and the keepalive reads.
#ifndef FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H
#define FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H

#include "ferrule/ferrobase/src/socket/connection_activity.h"

namespace ferrule::client {

using ferrule::ferrobase::socket::ConnectionActivity;

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H
