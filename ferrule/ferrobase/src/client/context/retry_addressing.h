// retry_addressing.h - the addresses of one pairwise retry (a message
// re-encrypted for one device after a retry receipt) and the rules they must
// satisfy before anything is encrypted:
//
//   const RetryAddressing addressing = RetryAddressing::participant(group, device, RetryAddressingMode::Lid);
//   ORVO_TRY_VOID(addressing.validate(session_device));
//
// A "user JID" has a non-empty user on the user, LID, hosted, hosted LID or
// bot server; its device number is not examined.
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_RETRY_ADDRESSING_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_RETRY_ADDRESSING_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::client::context {

using ferrule::ferrobase::binary::Jid;

/// The group addressing of a participant retry, written as the
/// "addressing_mode" attribute.
enum class RetryAddressingMode : std::uint8_t { Pn, Lid };
/// "pn" or "lid".
[[nodiscard]] std::string_view to_text(RetryAddressingMode mode) noexcept;

/// Whether `jid` is a user JID (see above).
[[nodiscard]] bool is_user_jid(const Jid& jid) noexcept;

/// Why a retry's addresses were refused; message() is the text.
class RetryAddressingError {
 public:
  explicit RetryAddressingError(std::string_view text) : text_(text) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  friend bool operator==(const RetryAddressingError&, const RetryAddressingError&) = default;

 private:
  std::string text_;
};

struct RetryAddressing {
  /// A retry of a one-to-one message: "to" and, when present, "recipient".
  struct Direct {
    Jid to;
    std::optional<Jid> recipient;
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  /// A retry of a group or broadcast message for one member's device.
  struct Participant {
    Jid to;
    Jid participant;
    std::optional<RetryAddressingMode> addressing_mode;
    friend bool operator==(const Participant&, const Participant&) = default;
  };
  std::variant<Direct, Participant> target;

  [[nodiscard]] static RetryAddressing direct(Jid to, std::optional<Jid> recipient = std::nullopt) {
    return RetryAddressing{Direct{std::move(to), std::move(recipient)}};
  }
  [[nodiscard]] static RetryAddressing participant(Jid to, Jid device,
                                                   std::optional<RetryAddressingMode> mode = std::nullopt) {
    return RetryAddressing{Participant{std::move(to), std::move(device), mode}};
  }

  /// Checks, first failure wins: `encryption_target` is a user JID; a
  /// participant retry names a user JID and goes to a group (with an
  /// addressing mode) or to a broadcast list other than the status
  /// broadcast (without one); a direct retry goes to a user JID and names a
  /// user JID as recipient, if any.
  [[nodiscard]] std::expected<void, RetryAddressingError> validate(const Jid& encryption_target) const;

  friend bool operator==(const RetryAddressing&, const RetryAddressing&) = default;
};

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_RETRY_ADDRESSING_H
