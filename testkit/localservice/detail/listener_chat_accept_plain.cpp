// The chat WebSocket's handshake over plain TCP streams (see
// listener_chat_channel.h).
#include "testkit/localservice/detail/listener_chat_accept_impl.h"

namespace testkit::localservice::detail {

template ferrule::ferrobase::support::Task<bool> WsChannel<PlainStream>::accept(ListenerRequest);

}  // namespace testkit::localservice::detail
