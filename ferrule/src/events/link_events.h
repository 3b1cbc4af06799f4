// link_events.h - payloads of the client events about the link and the
// connection: connecting, pairing, logging in and out, offline delivery,
// stream and failure stanzas, the server's client-expiration deadline.
//
// Payloads carry plain values (JIDs, texts, numbers) and, where a raiser
// hands on a whole stanza, a shared read-only node.
#ifndef FERRULE_SRC_EVENTS_LINK_EVENTS_H
#define FERRULE_SRC_EVENTS_LINK_EVENTS_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::binary {
struct Node;
}  // namespace ferrule::ferrobase::binary

namespace ferrule::events {

using ferrule::ferrobase::binary::Jid;
/// A received stanza shared read-only between the raiser and the handlers.
using SharedStanza = std::shared_ptr<const ferrule::ferrobase::binary::Node>;

/// Why a live connection ended.
struct CloseReason {
  enum class Kind : std::uint8_t { ServerClose, StreamEnded, ReadError, Unknown };
  Kind kind = Kind::Unknown;
  /// The close code of a server close frame, when it had one.
  std::optional<std::uint16_t> code;
  /// The close frame's reason text, or the read error's text.
  std::string text;
};

/// The connection is up and logged in.
struct Connected {
  /// The client version used when the version lookup fell back, if it did.
  std::optional<std::string> fallback_version;
};
/// A connection ended (raised by the run loop after its teardown).
struct Disconnected {
  CloseReason reason;
};
/// QR or code pairing completed.
struct PairSuccess {
  Jid jid;
  Jid lid;
  std::string business_name;
  std::string platform;
};
/// Pairing failed while checking the phone's answer.
struct PairError {
  Jid jid;
  Jid lid;
  std::string business_name;
  std::string platform;
  std::string error;
};
/// The account was logged out (explicitly, by a failure stanza or by the
/// stream errors 516 and 401).
struct LoggedOut {
  /// Set when the logout came with the answer to a connect attempt.
  bool on_connect = false;
  /// The failure reason code (0 when the logout did not come with one).
  std::int32_t reason_code = 0;
  std::optional<std::string> message_header;
  std::optional<std::string> message_subtext;
  /// The stanza that ended the session, when one did.
  SharedStanza stanza;
};
/// One QR code of the pairing rotation.
struct QrCodeIssued {
  std::string code;
  /// The code's remaining lifetime in milliseconds; absent when it has
  /// already run out.
  std::optional<std::uint64_t> remaining_ms;
};
/// The phone-number pairing code to show, with its remaining validity.
struct PairingCode {
  std::string code;
  std::uint64_t remaining_ms = 0;
};
/// The server asked for a fresh pairing code.
struct PairCodeRefreshRequired {
  bool force_manual = false;
};
/// The pairing-code flow failed.
struct PairCodeFailed {
  std::string error;
};
/// Every QR code of the pairing attempt expired.
struct QrCodesExpired {
  /// True when no pairing-code request is outstanding, so the client
  /// disconnects next.
  bool disconnecting = false;
};
/// The server rejected the client version.
struct ClientOutdated {
  SharedStanza stanza;
};
/// The counts the server announces before an offline delivery.
struct OfflineSyncPreview {
  std::uint32_t total = 0;
  std::uint32_t messages = 0;
  std::uint32_t statuses = 0;
  std::uint32_t notifications = 0;
  std::uint32_t receipts = 0;
  std::uint32_t calls = 0;
  std::uint32_t app_data_changes = 0;
};
/// Offline delivery ended.
struct OfflineSyncCompleted {
  std::uint32_t count = 0;
};
/// The server marked a kind of account state as changed (`<ib><dirty>`).
struct DirtyNotification {
  std::string type;
  /// The notice's timestamp in Unix seconds, when it carried one.
  std::optional<std::int64_t> timestamp;
};
/// Another connection of the same device replaced this one (stream error 409).
struct StreamReplaced {};
/// The server refused the connection with a failure stanza.
struct ConnectFailure {
  std::int32_t reason_code = 0;
  std::optional<std::string> message;
  SharedStanza stanza;
};
/// The server banned the account for a while (failure stanza).
struct TemporaryBan {
  std::uint8_t ban_reason = 0;
  std::int32_t code = 0;
  std::int64_t expire_seconds = 0;
  SharedStanza stanza;
};
/// A stream error after which the client reconnects (e.g. 429, 503).
struct StreamError {
  /// The "code" attribute, empty when absent.
  std::string code;
  SharedStanza stanza;
};
/// Every received stanza, published whole while raw observation is on.
struct RawStanza {
  SharedStanza stanza;
};
/// The server's deadline for this client build, set or withdrawn.
struct ClientExpiration {
  struct Deadline {
    std::int64_t expires_at = 0;
    std::array<std::uint32_t, 3> version{};
  };
  /// Absent when the server withdrew the deadline.
  std::optional<Deadline> deadline;
};
/// Offline delivery ended before everything announced arrived.
struct OfflineResumeInterrupted {
  std::int32_t total = 0;
  std::int32_t processed = 0;
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_LINK_EVENTS_H
