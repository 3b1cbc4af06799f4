// usync_query_error.h - why a usync query a caller filled in is refused
// before it is sent: no protocols or users, a repeated protocol, or a user
// whose inputs do not fit together or with the protocols asked.
//
//   UsyncQueryError::at(UsyncQueryError::Kind::EmptyPhone, 2).message()
//     -> "USync user at index 2 has an empty phone number"
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_ERROR_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_ERROR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/iq/usync/usync_vocabulary.h"

namespace ferrule::ferrobase::iq::usync {

class UsyncQueryError {
 public:
  /// In the order the checks run.
  enum class Kind : std::uint8_t {
    EmptyProtocols,
    EmptyUsers,
    DuplicateProtocol,
    EmptyFeatureSet,
    MissingUserIdentity,
    InvalidUserJid,
    InvalidPnJid,
    EmptyPhone,
    InvalidPhone,
    EmptyUsername,
    UsernamePinWithoutUsername,
    InvalidKnownLid,
    EmptyDeviceHash,
    ConflictingContactInputs,
    ContactInputWithoutProtocol,
    DeviceSyncWithoutProtocol,
    TcTokenWithoutProtocol,
    PersonaIdWithoutProtocol,
    KnownLidWithoutProtocol,
    EmptySid,
  };

  /// EmptyProtocols, EmptyUsers, EmptyFeatureSet or EmptySid.
  [[nodiscard]] static UsyncQueryError plain(Kind kind) { return UsyncQueryError(kind); }
  /// A protocol asked twice.
  [[nodiscard]] static UsyncQueryError duplicate(UsyncProtocolKind protocol);
  /// A user error of `kind` at position `index` (not InvalidUserJid).
  [[nodiscard]] static UsyncQueryError at(Kind kind, std::size_t index);
  /// The user at `index` has a JID that names no user (`jid` its text).
  [[nodiscard]] static UsyncQueryError invalid_user_jid(std::size_t index, std::string jid);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The user's position for the user errors, else 0.
  [[nodiscard]] std::size_t index() const noexcept { return index_; }
  /// The repeated protocol of DuplicateProtocol.
  [[nodiscard]] UsyncProtocolKind protocol() const noexcept { return protocol_; }
  /// The variant name ("EmptyPhone", ...).
  [[nodiscard]] std::string_view kind_name() const noexcept;
  /// The display text, e.g. "duplicate USync protocol: contact".
  [[nodiscard]] std::string message() const;
  /// Kind, Kind(protocol) or Kind { index: N[, jid: "..."] }.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const UsyncQueryError&, const UsyncQueryError&) = default;

 private:
  explicit UsyncQueryError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::size_t index_ = 0;
  UsyncProtocolKind protocol_ = UsyncProtocolKind::Feature;
  std::string jid_;
};

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_ERROR_H
