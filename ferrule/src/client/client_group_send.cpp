// client_group_send.cpp - the client's side of the group sends' wiring.
#include <mutex>

#include "ferrule/src/client/client.h"

namespace ferrule::client {

AnswerHooks Client::answer_hooks() const {
  const std::lock_guard lock(answer_hooks_lock_);
  return answer_hooks_;
}

}  // namespace ferrule::client
