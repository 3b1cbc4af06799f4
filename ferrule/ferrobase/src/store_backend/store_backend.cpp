#include "ferrule/ferrobase/src/store_backend/store_backend.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace ferrule::ferrobase::store_backend {

StoreTask<void> MessageSecretStore::put_msg_secret(std::string chat, std::string sender,
                                                   std::string msg_id, Key32 secret) {
  std::vector<MessageSecretEntry> entries;
  entries.push_back(MessageSecretEntry{
      .chat = std::move(chat),
      .sender = std::move(sender),
      .msg_id = std::move(msg_id),
      .secret = secret,
      .message_ts = 0,
      .expires_at = 0,
  });
  auto putting = put_msg_secrets(std::move(entries));
  co_return co_await std::move(putting);
}

}  // namespace ferrule::ferrobase::store_backend
