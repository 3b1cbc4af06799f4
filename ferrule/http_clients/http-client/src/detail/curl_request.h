// curl_request.h - preparing libcurl transfers for the adapter. Internal.
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_DETAIL_CURL_REQUEST_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_DETAIL_CURL_REQUEST_H

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "ferrule/http_clients/http-client/src/http_agent.h"
#include "ferrule/http_clients/http-client/src/http_client.h"

namespace ferrule::http_clients::http_client::detail {

/// An agent's settings and its connection pool: a libcurl share handle
/// holding the connection cache, DNS cache and TLS sessions.
struct AgentState {
  explicit AgentState(AgentSettings settings);
  ~AgentState();
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  AgentSettings settings;
  /// The trust anchors handed to every transfer: the built-in web PKI set
  /// and the settings' extra anchors, in PEM form.
  std::string trust_anchors_pem;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

/// One prepared transfer: the handle, its header list and its error text.
struct Transfer {
  Easy easy;
  HeaderList headers;
  std::unique_ptr<char[]> error_buffer;
  std::chrono::milliseconds time_limit{0};
  std::chrono::steady_clock::time_point started;
  bool from_https = false;

  /// The error of a failed transfer: the time limit, a refused redirect, or
  /// libcurl's text.
  [[nodiscard]] HttpError error_of(CURLcode code) const;
};

/// "30 s" for whole seconds, else "150 ms".
[[nodiscard]] std::string describe_time_limit(std::chrono::milliseconds limit);

/// Checks header names and values (HTTP tokens; values without CR, LF, NUL)
/// and that the URL parses. The text of the first fault.
[[nodiscard]] std::expected<void, HttpError> check_request(const HttpRequest& request);

/// Sets `used` unless the request is invalid, asks to close its connection,
/// or goes to a scheme other than http and https.
void mark_pool_use(const HttpRequest& request, std::atomic<bool>& used);

/// A transfer of `request` on `agent`, with its headers (and `extra`
/// headers after them), redirects (https only from https), the built-in
/// trust anchors, the agent's time-outs and `time_limit` for the whole
/// exchange. No body options.
[[nodiscard]] std::expected<Transfer, HttpError> prepare(const HttpAgent& agent, const HttpRequest& request,
                                                       const std::vector<std::string>& extra,
                                                       std::chrono::milliseconds time_limit);

/// The response code of a transfer so far (0 before a status line).
[[nodiscard]] long status_of(CURL* easy);

}  // namespace ferrule::http_clients::http_client::detail

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_DETAIL_CURL_REQUEST_H
