// The chat WebSocket's handshake over TLS streams (see
// listener_chat_channel.h).
#include <boost/beast/websocket/ssl.hpp>

#include "testkit/localservice/detail/listener_chat_accept_impl.h"

namespace testkit::localservice::detail {

template ferrule::ferrobase::support::Task<bool> WsChannel<TlsStream>::accept(ListenerRequest);

}  // namespace testkit::localservice::detail
