// secret_lookup.h - finding the secret of a parent message: the buffer, the
// store, the author's other address form, and the application's resolver.
//
//   auto found = co_await find_addon_secret(env, chat, parent_author, parent_id);   // sending an add-on
//
// Keys are bare texts. Store errors count as "not found" (logged where the
// caller's order says so); the resolver runs against one timer.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_LOOKUP_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_LOOKUP_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ferrule/src/message/msg_secret/secret_env.h"

namespace ferrule::message::msg_secret {

/// A parent's secret with its message time (0 when unknown).
struct FoundSecret {
  std::array<std::uint8_t, 32> secret{};
  std::int64_t message_ts = 0;
};

/// The other address form of a phone-number or LID JID, bare; none for
/// other servers, an unknown user or a client without the mapping.
[[nodiscard]] Task<std::expected<std::optional<Jid>, std::string>> alternate_sender(const SecretEnv& env, Jid jid);

/// Asks the resolver for (chat, author, id) and, when that yields nothing
/// and `alternate` is another text, for (chat, alternate, id); both under
/// one timer of the resolver time-out ("[msg:<id>] original_message_resolver
/// timed out" when it fires). None without a resolver.
/// `log_id` names the message in the log line (the id asked for when empty).
[[nodiscard]] Task<std::optional<FoundSecret>> resolve_with_timeout(const SecretEnv& env, std::string chat,
                                                                    std::string author,
                                                                    std::optional<std::string> alternate,
                                                                    std::string msg_id, std::string log_id = {});

/// The sending side's order: buffer and store under the author, then
/// buffer and store under the other form, then the resolver.
[[nodiscard]] Task<std::optional<FoundSecret>> find_addon_secret(const SecretEnv& env, Jid chat, Jid parent_author,
                                                                 std::string parent_id);

/// The receiving side's order: buffer under the author and the other form,
/// store under the author (an error skips the next step), store under the
/// other form, then the resolver. Log lines name the add-on `addon_id`.
[[nodiscard]] Task<std::optional<FoundSecret>> find_incoming_secret(const SecretEnv& env, Jid chat, Jid parent_author,
                                                                    std::optional<Jid> parent_alt,
                                                                    std::string parent_id, std::string addon_id);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_LOOKUP_H
