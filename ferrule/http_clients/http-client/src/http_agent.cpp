#include "ferrule/http_clients/http-client/src/http_agent.h"

#include <mutex>

#include "ferrule/http_clients/http-client/src/detail/curl_request.h"
#include "ferrule/transports/websocket/src/trust_anchors.h"

namespace ferrule::http_clients::http_client {
namespace detail {

namespace {
void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<AgentState*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_data(CURL*, curl_lock_data data, void* user) {
  static_cast<AgentState*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}
}  // namespace

namespace {
std::string trust_anchors_of(const AgentSettings& settings) {
  std::string pem;
  for (const auto anchor : ferrule::transports::websocket::web_pki_anchors_pem()) {
    pem += anchor;
    pem += '\n';
  }
  if (settings.extra_trust_anchors_pem) pem += *settings.extra_trust_anchors_pem;
  return pem;
}
}  // namespace

AgentState::AgentState(AgentSettings agent_settings)
    : settings(std::move(agent_settings)), trust_anchors_pem(trust_anchors_of(settings)) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  share = curl_share_init();
  if (share == nullptr) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_data);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_data);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

AgentState::~AgentState() {
  if (share != nullptr) curl_share_cleanup(share);
}

}  // namespace detail

HttpAgent::HttpAgent(AgentSettings settings)
    : state_(std::make_shared<detail::AgentState>(std::move(settings))) {}

const AgentSettings& HttpAgent::settings() const noexcept { return state_->settings; }

}  // namespace ferrule::http_clients::http_client
