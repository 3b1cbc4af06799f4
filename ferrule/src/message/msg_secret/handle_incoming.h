// handle_incoming.h - opening a received add-on (an edit of a message,
// event or poll, an added poll option, an encrypted reaction or comment)
// into the plain message it stands for.
//
//   if (auto plain = co_await handle_incoming(env, message, info)) process(*plain);
//
// The parent's secret is looked up under the parent author and its other
// address form; decryption tries the author pairs (parent, add-on author)
// in both address forms. Message edits older than 1200 s after their parent
// are dropped. A secret carried by the decrypted message is recorded so
// that later add-ons of it can be opened. Logs go to
// "ferrule::message::msg_secret", each line starting "[msg:<id>] ".
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_HANDLE_INCOMING_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_HANDLE_INCOMING_H

#include <cstdint>
#include <optional>

#include "ferrule/src/message/msg_secret/record_secrets.h"

namespace ferrule::message::msg_secret {

/// How long after its parent a message edit is still applied, in seconds.
inline constexpr std::int64_t kEditWindowSeconds = 1200;

/// The plain message of the add-on in `message`, or none (not an add-on,
/// no secret, not decryptable, outside the edit window). Never fails.
[[nodiscard]] Task<std::optional<ferroschema::Message>> handle_incoming(const SecretEnv& env,
                                                                        const ferroschema::Message& message,
                                                                        const SecretMessageInfo& info);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_HANDLE_INCOMING_H
