// tls_material.h - a throw-away certificate authority and a server
// certificate for the service's TLS listener, generated at run time.
//
//   ORVO_TRY(tls, generate_tls_material());
//   client_trust.extra_roots_pem.push_back(tls.ca_pem);
//
// The authority signs one server certificate for "localhost", 127.0.0.1 and
// ::1, valid from an hour ago for a day. The keys live only in memory (and
// in the CA file the executable writes on request); none is committed.
#ifndef TESTKIT_LOCALSERVICE_TLS_MATERIAL_H
#define TESTKIT_LOCALSERVICE_TLS_MATERIAL_H

#include <expected>
#include <string>

namespace testkit::localservice {

/// PEM texts of the authority and the server's certificate and key.
struct TlsMaterial {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

/// An OpenSSL failure while generating, with OpenSSL's error text.
struct TlsMaterialError {
  std::string text;
  [[nodiscard]] std::string message() const { return "generating the test certificates failed: " + text; }
};

/// A fresh authority (P-256 keys) and a server certificate it signed.
[[nodiscard]] std::expected<TlsMaterial, TlsMaterialError> generate_tls_material();

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_TLS_MATERIAL_H
