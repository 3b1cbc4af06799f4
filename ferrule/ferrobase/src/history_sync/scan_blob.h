// scan_blob.h - one streaming pass over a zlib-compressed history-sync blob
// that takes out what the client must act on at once: trusted-contact
// tokens, LID/phone-number pairs, the own push name, the NCT salt and,
// through a message sink, message secrets. The blob itself is handed back
// untouched for the application to decode later.
//
//   HistoryMsgSecretSink sink(...);
//   auto summary = scan_blob(blob, own_user, sink);
//   if (!summary) log("{}", summary.error().message());
//
// The blob is never inflated whole: only the current top-level field is
// buffered, and the inflated total is capped (a decompression bomb fails with
// "decompressed payload exceeds {} bytes"). The lists collected are capped
// too; a malformed conversation costs only itself.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_BLOB_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_BLOB_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"
#include "ferrule/ferrobase/src/history_sync/lid_pn_pairs.h"

namespace ferrule::ferrobase::history_sync {

class HistoryMsgSecretSink;

/// The trusted-contact token of a one-to-one chat.
struct HistoryTcToken {
  std::string jid;  ///< the chat id
  binary::Bytes token;
  std::uint64_t token_timestamp = 0;
  std::optional<std::uint64_t> sender_timestamp;

  friend bool operator==(const HistoryTcToken&, const HistoryTcToken&) = default;
};

/// What one scan found.
struct HistorySyncSummary {
  std::vector<HistoryTcToken> tc_tokens;
  std::vector<LidPnEntry> lid_pn_mappings;  ///< no LID and no phone number twice
  std::optional<std::string> own_push_name;
  std::optional<binary::Bytes> nct_salt;
  std::uint64_t conversation_count = 0;  ///< conversation fields met, valid or not
  binary::SharedBytes blob;              ///< the compressed input, not copied
  std::uint64_t decompressed_size = 0;   ///< bytes the inflater produced
  /// Tokens and pairs turned away because their list was full.
  std::uint64_t dropped_entries = 0;
};

/// The bounds of one scan.
struct ScanLimits {
  /// The most bytes the blob may inflate to.
  std::size_t max_decompressed = 64 * 1024 * 1024;
  /// The most trusted-contact tokens kept.
  std::size_t max_tc_tokens = 65'536;
  /// The most LID/phone-number pairs collected (before conflicts are removed).
  std::size_t max_lid_pn_mappings = 65'536;
};

/// The inflater's buffer starts at this size and grows by it when full.
inline constexpr std::size_t kInflateStep = 64 * 1024;
/// The entry list of the sink is pre-sized at most to this many entries.
inline constexpr std::size_t kMaxEntryHint = 21'845;

/// Scans `blob`. `own_user` is the user part of the account's phone-number
/// JID, used to find the own push name. The sink is lent for the call and
/// keeps what it took even when the scan fails. Fails on a broken stream
/// (HistorySyncError: DecompressionError for the inflater's errors,
/// MalformedProtobuf for the top-level field walker's); nothing partial is
/// returned then. The inflater is back in the thread's pool on return.
[[nodiscard]] std::expected<HistorySyncSummary, HistorySyncError> scan_blob(binary::SharedBytes blob,
                                                                           std::optional<std::string> own_user,
                                                                           HistoryMsgSecretSink& sink,
                                                                           const ScanLimits& limits = {});

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_BLOB_H
