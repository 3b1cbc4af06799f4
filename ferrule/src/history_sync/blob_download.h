// blob_download.h - downloads a history-sync blob from the account's media
// hosts: the media connection names the hosts and their authorisation,
// each host is tried in order until one serves a blob that decrypts and
// verifies (media kind History).
//
//   auto blob = co_await download_history_blob(client, notice, size_hint);
//
// The body is bounded by the announced length, capped at 64 MiB (a blob
// that announces nothing may not be larger either), and every attempt by a
// deadline; the media-connection request has the IQ time limit.
#ifndef FERRULE_SRC_HISTORY_SYNC_BLOB_DOWNLOAD_H
#define FERRULE_SRC_HISTORY_SYNC_BLOB_DOWNLOAD_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/src/history_sync/history_sync_queue.h"

namespace ferrule::history_sync {

/// The download URLs of a notification's blob, one per host, in order:
/// "https://" + host + direct path + "?auth=" + auth + "&token=" + token
/// ("?token=" alone without auth), the token being the encrypted file's
/// SHA-256 in URL-safe base64 without padding. Errors: "Missing
/// media_key for encrypted media", "Missing direct_path", "Missing
/// file_enc_sha256".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> history_blob_urls(
    const HistorySyncNotice& notice, const std::vector<std::string>& hosts, std::string_view auth);

/// URL-safe base64 (RFC 4648 section 5) without padding.
[[nodiscard]] std::string base64url(const Bytes& bytes);

/// Downloads, decrypts and verifies the blob. `size_hint` bounds the body
/// (kMaxHistoryBlobLength when 0). When every host failed without an
/// error to report: "Failed to download from all available media hosts".
[[nodiscard]] Task<std::expected<Bytes, std::string>> download_history_blob(ClientPtr client,
                                                                            const HistorySyncNotice& notice,
                                                                            std::uint64_t size_hint);

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_BLOB_DOWNLOAD_H
