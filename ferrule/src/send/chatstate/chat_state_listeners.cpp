// chat_state_listeners.cpp - the client's chat-state listener list.
#include "ferrule/src/send/chatstate/chat_state_listeners.h"

#include <mutex>
#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::send::chatstate {

std::shared_ptr<ChatStateListeners> ChatStateListeners::of(ferrule::client::Client& client) {
  if (auto installed = client.chat_state_listeners()) return installed;
  return client.install_chat_state_listeners(std::make_shared<ChatStateListeners>());
}

void ChatStateListeners::add(std::shared_ptr<ChatStateListener> listener) {
  if (!listener) return;
  const std::unique_lock lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::vector<std::shared_ptr<ChatStateListener>> ChatStateListeners::snapshot() const {
  const std::shared_lock lock(mutex_);
  return listeners_;
}

}  // namespace ferrule::send::chatstate
