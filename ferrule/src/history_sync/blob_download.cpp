#include "ferrule/src/history_sync/blob_download.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/download/streaming_download.h"
#include "ferrule/ferrobase/src/iq/media_conn/media_conn.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/history_sync/process_history_sync.h"

namespace ferrule::history_sync {
namespace {

namespace download = ferrule::ferrobase::download;
namespace media_conn = ferrule::ferrobase::iq::media_conn;

/// The media kind of history blobs.
constexpr std::uint8_t kHistoryMediaKind = 4;

/// `text` with every occurrence of the secret `auth` replaced, so that an
/// error that quotes a URL never carries the media authorisation.
std::string without_auth(std::string text, std::string_view auth) {
  if (auth.empty()) return text;
  for (auto at = text.find(auth); at != std::string::npos; at = text.find(auth, at)) {
    text.replace(at, auth.size(), "<auth>");
    at += 6;
  }
  return text;
}

}  // namespace

std::string base64url(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> history_blob_urls(const HistorySyncNotice& notice,
                                                                       const std::vector<std::string>& hosts,
                                                                       std::string_view auth) {
  if (!notice.media_key) return std::unexpected(std::string("Missing media_key for encrypted media"));
  if (!notice.direct_path) return std::unexpected(std::string("Missing direct_path"));
  if (!notice.file_enc_sha256) return std::unexpected(std::string("Missing file_enc_sha256"));
  const std::string token = base64url(*notice.file_enc_sha256);
  std::vector<std::string> urls;
  urls.reserve(hosts.size());
  for (const auto& host : hosts) {
    std::string url = "https://" + host + *notice.direct_path;
    if (auth.empty()) {
      url += "?token=" + token;
    } else {
      url += "?auth=";
      url += auth;
      url += "&token=" + token;
    }
    urls.push_back(std::move(url));
  }
  return urls;
}

Task<std::expected<Bytes, std::string>> download_history_blob(ClientPtr client,
                                                              const HistorySyncNotice& notice,
                                                              std::uint64_t size_hint) {
  using Result = std::expected<Bytes, std::string>;
  if (!client) co_return Result(std::unexpected(std::string("client is gone")));
  if (!client->http_client()) co_return Result(std::unexpected(std::string("no HTTP client is configured")));
  // Checked before the media connection is asked for.
  auto checked = history_blob_urls(notice, {}, {});
  if (!checked) co_return Result(std::unexpected(std::move(checked.error())));

  auto asking = client->send_info_query(media_conn::build_request());
  auto answer = co_await std::move(asking);
  if (!answer) co_return Result(std::unexpected("media_conn request failed: " + answer.error().message()));
  if (!*answer) co_return Result(std::unexpected(std::string("media_conn request failed: empty answer")));
  auto conn = media_conn::parse_response(**answer);
  if (!conn) co_return Result(std::unexpected("media_conn answer unreadable: " + conn.error().message()));
  std::vector<std::string> hosts;
  hosts.reserve(conn->hosts.size());
  for (const auto& host : conn->hosts) hosts.push_back(host.hostname);
  auto urls = history_blob_urls(notice, hosts, conn->auth);
  if (!urls) co_return Result(std::unexpected(std::move(urls.error())));

  const std::uint64_t limit =
      size_hint == 0 ? kMaxHistoryBlobLength : std::min(size_hint, kMaxHistoryBlobLength);
  std::optional<std::string> last_error;
  for (const auto& url : *urls) {
    download::StreamingDownloadJob job;
    job.output = std::make_unique<download::MemoryMediaSink>();
    job.url = url;
    job.mode = download::EncryptedDownload{*notice.media_key, kHistoryMediaKind, notice.file_enc_sha256,
                                           notice.file_sha256};
    job.file_length = limit;
    job.http_client = client->http_client();
    job.clock = client->clock().get();
    auto running = download::run_download_on_pool(client->runtime(), std::move(job));
    auto result = co_await std::move(running);
    if (result.outcome) {
      auto* sink = dynamic_cast<download::MemoryMediaSink*>(result.output.get());
      if (sink) co_return Result(sink->take());
      last_error = "media download lost its output";
      continue;
    }
    last_error = without_auth(result.outcome.error().message(), conn->auth);
    ferrule::ferrobase::support::logger_for("ferrule::history_sync")
        ->debug("History sync blob download from a media host failed: {}", *last_error);
  }
  if (last_error) co_return Result(std::unexpected(std::move(*last_error)));
  co_return Result(std::unexpected(std::string("Failed to download from all available media hosts")));
}

}  // namespace ferrule::history_sync
