#include "ferrule/transports/websocket/src/tls_config.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/transports/websocket/src/detail/log_target.h"
#include "ferrule/transports/websocket/src/detail/tls_config_impl.h"
#include "ferrule/transports/websocket/src/trust_anchors.h"

namespace ferrule::transports::websocket {
namespace detail {

namespace {

// Index of the per-connection session key stored on each SSL object.
void free_session_key(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(ptr);
}

int session_key_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_session_key);
  return index;
}
int config_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* key = static_cast<std::string*>(SSL_get_ex_data(ssl, session_key_index()));
  auto* config = static_cast<TlsClientConfigImpl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), config_index()));
  if (key == nullptr || config == nullptr) return 0;
  config->store_session(*key, session);
  return 1;  // we keep the reference
}

}  // namespace

TlsClientConfigImpl::TlsClientConfigImpl() : context(boost::asio::ssl::context::tls_client) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_cache_size(ctx, static_cast<long>(kTlsSessionCacheSize));
  SSL_CTX_set_ex_data(ctx, config_index(), this);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

TlsClientConfigImpl::~TlsClientConfigImpl() {
  for (auto& entry : sessions) SSL_SESSION_free(entry.second);
}

void TlsClientConfigImpl::store_session(const std::string& key, SSL_SESSION* session) {
  const std::lock_guard lock(mutex);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->first != key) continue;
    SSL_SESSION_free(it->second);
    sessions.erase(it);
    break;
  }
  sessions.emplace_back(key, session);
  while (sessions.size() > kTlsSessionCacheSize) {
    SSL_SESSION_free(sessions.front().second);
    sessions.pop_front();
  }
}

bool TlsClientConfigImpl::prepare(SSL* ssl, const std::string& host, const std::string& session_key) {
  if (host.empty()) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return false;
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  }
  // The key lives as long as the SSL object: free_session_key deletes it.
  auto* key = new std::string(session_key);
  if (SSL_set_ex_data(ssl, session_key_index(), key) != 1) delete key;
  const std::lock_guard lock(mutex);
  for (const auto& entry : sessions) {
    if (entry.first == session_key) {
      SSL_set_session(ssl, entry.second);
      break;
    }
  }
  return true;
}

}  // namespace detail

TlsClientConfig::TlsClientConfig(std::unique_ptr<detail::TlsClientConfigImpl> impl) noexcept
    : impl_(std::move(impl)) {}

TlsClientConfig::~TlsClientConfig() = default;

std::size_t TlsClientConfig::cached_sessions() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

int add_pem_anchors(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // The loop ends on the "no start line" error of the end of the text.
  ERR_clear_error();
  BIO_free(bio);
  return added;
}

std::shared_ptr<const TlsClientConfig> make_tls_client_config(const TlsTrust& trust) {
  auto impl = std::make_unique<detail::TlsClientConfigImpl>();
  // The store starts empty and gets no lookup methods: only the anchors
  // added here are trusted, and no file or folder (SSL_CERT_FILE,
  // SSL_CERT_DIR, the system bundle) is ever read.
  X509_STORE* store = SSL_CTX_get_cert_store(impl->context.native_handle());
  const auto log = ferrule::ferrobase::support::logger_for(detail::kLogTarget);
  for (const auto pem : web_pki_anchors_pem()) {
    if (add_pem_anchors(store, pem) == 0) log->warn("a built-in trust anchor could not be read");
  }
  log->debug("{} trust anchors from ca-certificates {}", kTrustAnchorCount, kTrustAnchorsVersion);
  for (const auto& pem : trust.extra_roots_pem) {
    if (add_pem_anchors(store, pem) == 0) log->warn("an extra trust anchor in PEM form could not be read");
  }
  return std::make_shared<const TlsClientConfig>(std::move(impl));
}

std::shared_ptr<const TlsClientConfig> default_tls_client_config() {
  return make_tls_client_config(TlsTrust{});
}

}  // namespace ferrule::transports::websocket
