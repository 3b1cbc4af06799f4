// journal.h - everything the service saw and did, in order, and waits on it.
//
//   const auto hello = co_await service.journal().wait_for(Match::iq("get").child(Match::tag("ping")));
//   ASSERT_TRUE(hello) << hello.error().message();
//   const auto next = co_await journal.wait_for(Match::tag("presence"), hello->index + 1);
//
// A client bug shows up as a failed wait that lists what did arrive, never
// as a hang: every wait has a safety limit in real time (generous; it
// guards against hangs and says nothing about speed). Used on the
// service's executor.
#ifndef TESTKIT_LOCALSERVICE_JOURNAL_H
#define TESTKIT_LOCALSERVICE_JOURNAL_H

#include <chrono>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "testkit/localservice/stanza_match.h"

namespace testkit::localservice {

namespace detail {
struct JournalState;
}  // namespace detail

enum class EntryKind : std::uint8_t {
  Connected,       ///< a chat connection was accepted (detail: "ws" or "wss")
  HandshakeDone,   ///< detail: the pattern and the client's login summary
  Refused,         ///< the service refused the client's input (detail: why); the connection is dropped
  Received,        ///< a stanza from the client
  Sent,            ///< a stanza the service sent
  Closed,          ///< the connection ended (detail: how)
  HttpRequest,     ///< detail: "GET /sw.js" and the request's header lines
  PeerRead,        ///< a peer account decrypted a client message (detail: who, what)
  PeerRefused,     ///< a peer account could not read a client message (detail: why); nothing is dropped
};

/// The kind's name, e.g. "Received".
[[nodiscard]] std::string_view to_string(EntryKind kind);

struct JournalEntry {
  /// Position in the journal, from 0.
  std::size_t index = 0;
  /// The chat connection's number (from 1); 0 for HTTP requests.
  std::uint64_t connection = 0;
  EntryKind kind = EntryKind::Connected;
  /// The stanza of Received and Sent entries.
  std::optional<Node> stanza;
  std::string detail;

  /// One line, e.g. "#3 conn 1 Received <iq id="1" type="get"/>".
  [[nodiscard]] std::string to_text() const;
};

/// A wait that reached its safety limit.
struct JournalWaitError {
  std::string expected;
  std::string journal;
  [[nodiscard]] std::string message() const;
};

/// How long a wait may take before it fails.
inline constexpr std::chrono::seconds kJournalSafetyLimit{20};

class Journal {
 public:
  Journal();
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Appends an entry and wakes the waits; returns its index.
  std::size_t record(std::uint64_t connection, EntryKind kind, std::string detail,
                             std::optional<Node> stanza = std::nullopt);

  /// Keeps at most `limit` entries, dropping the oldest (indexes go on
  /// counting). Unlimited by default; a long-running service for people
  /// sets one.
  void set_limit(std::optional<std::size_t> limit);

  /// The entries kept, oldest first.
  [[nodiscard]] const std::deque<JournalEntry>& entries() const noexcept;
  /// The stanzas received from clients that `match` accepts, in order.
  [[nodiscard]] std::vector<Node> received(const Match& match = Match::any()) const;
  /// The whole journal, one entry per line.
  [[nodiscard]] std::string to_text() const;

  /// Waits for the first Received entry at `from` or later whose stanza
  /// matches (at once when one is recorded already).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> wait_for(
      Match match, std::size_t from = 0, std::chrono::milliseconds limit = kJournalSafetyLimit);

  /// Waits for the first entry of `kind` at `from` or later.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> wait_for_kind(
      EntryKind kind, std::size_t from = 0, std::chrono::milliseconds limit = kJournalSafetyLimit);

  /// Waits for the first entry at `from` or later that `accept` takes;
  /// `description` names it in the failure.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> wait_until(
      std::function<bool(const JournalEntry&)> accept, std::string description, std::size_t from = 0,
      std::chrono::milliseconds limit = kJournalSafetyLimit);

 private:
  /// Shared with the waits in progress, which may outlive the journal.
  std::shared_ptr<detail::JournalState> state_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_JOURNAL_H
