// The chat side of the listener: the chat channel and the chat session on
// it, for both stream types (see listener_chat_channel.h).
#include <boost/beast/websocket/ssl.hpp>

#include "testkit/localservice/detail/chat_session.h"
#include "testkit/localservice/detail/listener_chat_channel.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice::detail {

template <class Stream>
ferrule::ferrobase::support::Task<void> serve_chat(std::shared_ptr<ServiceCore> core, Stream stream,
                                                   ListenerRequest request) {
  auto channel = std::make_shared<WsChannel<Stream>>(std::move(stream), core->options.max_frame_length * 2 + 1024);
  const bool accepted = co_await channel->accept(std::move(request));
  if (!accepted || core->stopped) co_return;
  auto session = std::make_shared<ChatSession>(core, channel, core->next_connection++);
  std::erase_if(core->sessions, [](const auto& weak) { return weak.expired(); });
  core->sessions.push_back(session);
  co_await ChatSession::run(session);
}

template ferrule::ferrobase::support::Task<void> serve_chat<PlainStream>(std::shared_ptr<ServiceCore>, PlainStream,
                                                                         ListenerRequest);
template ferrule::ferrobase::support::Task<void> serve_chat<TlsStream>(std::shared_ptr<ServiceCore>, TlsStream,
                                                                       ListenerRequest);

}  // namespace testkit::localservice::detail
