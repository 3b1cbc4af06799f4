#include "ferrule/http_clients/http-client/src/detail/curl_request.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::http_clients::http_client::detail {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x | 0x20 : x) != (y >= 'A' && y <= 'Z' ? y | 0x20 : y)) return false;
  }
  return true;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (equals_ignoring_case(key, name)) return true;
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// Visible ASCII and tab only.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace

std::string describe_time_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

HttpError Transfer::error_of(CURLcode code) const {
  // libcurl's clock starts after `started` but rounds its elapsed time up to
  // whole milliseconds: allow for the rounding. Its other time-outs (connect,
  // stall) end an exchange long before its time limit or are the same.
  constexpr auto kRounding = std::chrono::milliseconds(10);
  if (code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() - started + kRounding >= time_limit)
    return HttpError{fmt::format("the exchange took longer than its time limit of {}", describe_time_limit(time_limit))};
  if (code == CURLE_UNSUPPORTED_PROTOCOL && from_https) {
    // The redirect's target, which libcurl refused to follow.
    const char* target = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &target);
    return HttpError{fmt::format("refused a redirect from an https URL to {}", target ? target : "a URL that is not https")};
  }
  const std::string detail = error_buffer ? std::string(error_buffer.get()) : std::string();
  if (detail.empty()) return HttpError{curl_easy_strerror(code)};
  return HttpError{fmt::format("{}: {}", curl_easy_strerror(code), detail)};
}

std::expected<void, HttpError> check_request(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name)) return std::unexpected(HttpError{fmt::format("invalid HTTP header name: {}", name)});
    if (!is_header_value(value)) return std::unexpected(HttpError{fmt::format("invalid HTTP header value for {}", name)});
  }
  const auto url = boost::urls::parse_uri(request.url);
  if (!url) return std::unexpected(HttpError{fmt::format("invalid URL {}: {}", request.url, url.error().message())});
  return {};
}

void mark_pool_use(const HttpRequest& request, std::atomic<bool>& used) {
  if (!check_request(request)) return;
  for (const auto& [name, value] : request.headers) {
    if (!equals_ignoring_case(name, "connection") || !is_visible_ascii(value)) continue;
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      if (equals_ignoring_case(trim(rest.substr(0, comma)), "close")) return;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const auto url = boost::urls::parse_uri(request.url);
  if (!url) return;
  const auto scheme = url->scheme();
  if (!equals_ignoring_case(scheme, "http") && !equals_ignoring_case(scheme, "https")) return;
  used.store(true, std::memory_order_relaxed);
}

long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::expected<Transfer, HttpError> prepare(const HttpAgent& agent, const HttpRequest& request,
                                           const std::vector<std::string>& extra,
                                           std::chrono::milliseconds time_limit) {
  ORVO_TRY_VOID(check_request(request));
  const auto url = boost::urls::parse_uri(request.url);
  const bool from_https = url && equals_ignoring_case(url->scheme(), "https");
  Transfer transfer{Easy(curl_easy_init()), nullptr, std::make_unique<char[]>(CURL_ERROR_SIZE), time_limit,
                    std::chrono::steady_clock::now(), from_https};
  if (!transfer.easy) return std::unexpected(HttpError{"could not create an HTTP transfer"});
  transfer.error_buffer[0] = '\0';
  CURL* easy = transfer.easy.get();
  const auto& settings = agent.settings();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer.get());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never lowers the request's protection.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, from_https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (agent.state().share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, agent.state().share);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(settings.input_buffer_bytes));
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(settings.output_buffer_bytes));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, static_cast<long>(settings.max_idle_connections));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.max_redirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  if (settings.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy->c_str());
  // Servers (and an https proxy) are verified against the built-in anchors
  // only: the system bundle and folder that libcurl would read by default
  // are switched off.
  curl_blob anchors{const_cast<char*>(agent.state().trust_anchors_pem.data()), agent.state().trust_anchors_pem.size(),
                    CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchors);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &anchors);

  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (auto* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : request.headers)
    append(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value));
  // libcurl's own additions that a plain HTTP client does not send.
  if (!has_header(request, "expect")) append("Expect:");
  if (!has_header(request, "content-type")) append("Content-Type:");
  for (const auto& line : extra) append(line);
  transfer.headers.reset(list);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  return transfer;
}

}  // namespace ferrule::http_clients::http_client::detail
