// listener_chat_accept_impl.h - the body of the chat WebSocket's handshake,
// included only by the two units that instantiate it, one per stream type
// (see listener_chat_channel.h).
#ifndef TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_ACCEPT_IMPL_H
#define TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_ACCEPT_IMPL_H

#include "testkit/localservice/detail/listener_chat_channel.h"

namespace testkit::localservice::detail {

template <class Stream>
ferrule::ferrobase::support::Task<bool> WsChannel<Stream>::accept(ListenerRequest request) {
  boost::beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(
      boost::beast::websocket::stream_base::timeout{kSetupLimit, boost::beast::websocket::stream_base::none(), false});
  const auto [error] = co_await ws_.async_accept(request, kListenerTuple);
  co_return !error;
}

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_ACCEPT_IMPL_H
