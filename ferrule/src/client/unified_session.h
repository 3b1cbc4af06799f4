// unified_session.h - the client's unified-session state: the offset of
// the server's clock learned at login, the id of the last <ib>
// <unified_session/> stanza sent and the count of those stanzas.
//
//   client->unified_session()->learn_offset(success_node, *client->clock());   // at login and pairing
//   co_await send_unified_session(client);                       // client_presence
//
// The id is the position of the server's clock within a seven-day period
// (shifted by three days), in milliseconds; the same id is never sent twice
// in a row. The lock guards the last id only and is never held across a send.
#ifndef FERRULE_SRC_CLIENT_UNIFIED_SESSION_H
#define FERRULE_SRC_CLIENT_UNIFIED_SESSION_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::client {

class UnifiedSession {
 public:
  /// Three days and seven days in milliseconds.
  static constexpr std::int64_t kShiftMs = 259'200'000;
  static constexpr std::int64_t kPeriodMs = 604'800'000;

  /// The id for server time `server_ms` (offset plus local time):
  /// (server_ms + 3 days) mod 7 days, the remainder taking the sign of the
  /// dividend, as decimal text. Saturates instead of overflowing.
  [[nodiscard]] static std::string id_for(std::int64_t server_ms) noexcept;

  /// Learns the server clock's offset from the "t" attribute (seconds) of
  /// a login or pairing answer: (t - now_ms / 1000) * 1000 when t reads as
  /// a decimal number (an optional sign, digits only, within 64 bits) of at
  /// least 1 ("Server time offset: {}ms", debug, UnifiedSession); otherwise
  /// the offset stays, silently.
  void learn_offset(const ferrule::ferrobase::binary::Node& node, std::int64_t now_ms);
  /// learn_offset with the wall time of `clock`.
  void learn_offset(const ferrule::ferrobase::binary::Node& node, const ferrule::ferrobase::support::Clock& clock);
  /// Learns the offset from a keepalive answer: the local time is taken at
  /// the middle of the round trip, (t - (sent_at_ms + rtt_ms / 2) / 1000) *
  /// 1000 ("Server time offset: {}ms (RTT: {}ms)", debug, UnifiedSession).
  /// The same rules for "t" as learn_offset.
  void learn_offset_with_rtt(const ferrule::ferrobase::binary::Node& node, std::int64_t sent_at_ms,
                             std::int64_t rtt_ms);

  /// The server time "t" of `node` in seconds when it reads as a decimal
  /// number of at least 1 (an optional leading "+" or "-", then digits).
  [[nodiscard]] static std::optional<std::int64_t> server_seconds(const ferrule::ferrobase::binary::Node& node);
  /// (server_seconds - local_ms / 1000) * 1000, saturating.
  [[nodiscard]] static std::int64_t offset_for(std::int64_t server_seconds, std::int64_t local_ms) noexcept;

  [[nodiscard]] std::int64_t server_time_offset_ms() const noexcept { return offset_ms_.load(); }
  void set_server_time_offset_ms(std::int64_t offset) noexcept { offset_ms_.store(offset); }
  /// Unified-session stanzas sent (or attempted) since the last id changed.
  [[nodiscard]] std::uint64_t sequence() const noexcept { return sequence_.load(); }

  /// Under the lock: stores `id` as the last id, sets the sequence to 0
  /// and returns true, or returns false when it already is the last id.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> claim_id(std::string id);
  /// Under the lock: forgets the last id (a failed send), so the next call
  /// sends again.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> forget_id();
  /// The last id stored (under the lock).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::string>> last_id();
  /// Adds one to the sequence; the new value.
  std::uint64_t next_sequence() noexcept { return sequence_.fetch_add(1) + 1; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
  std::atomic<std::uint64_t> sequence_{0};
  ferrule::ferrobase::support::AsyncMutex lock_;
  std::optional<std::string> last_id_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_UNIFIED_SESSION_H
