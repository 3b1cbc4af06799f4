// tls_config_impl.h - the OpenSSL side of TlsClientConfig. Heavy (Asio SSL);
// include only from .cpp files of the transports.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_TLS_CONFIG_IMPL_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_TLS_CONFIG_IMPL_H

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "ferrule/transports/websocket/src/tls_config.h"

namespace ferrule::transports::websocket::detail {

struct TlsClientConfigImpl {
  TlsClientConfigImpl();
  ~TlsClientConfigImpl();

  /// Prepares `ssl` for a handshake with `host`: server name (unless an IP
  /// literal), host name or IP verification, and a cached session to resume.
  /// False when `host` cannot be used as a server name.
  [[nodiscard]] bool prepare(SSL* ssl, const std::string& host, const std::string& session_key);

  /// Stores a new session for `key` (called from OpenSSL's callback).
  void store_session(const std::string& key, SSL_SESSION* session);

  boost::asio::ssl::context context;
  mutable std::mutex mutex;
  std::deque<std::pair<std::string, SSL_SESSION*>> sessions;  // newest last
};

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_TLS_CONFIG_IMPL_H
