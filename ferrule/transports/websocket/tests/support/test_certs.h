// test_certs.h - certificates of the loopback test servers (test use only).
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_CERTS_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_CERTS_H

#include <string>

namespace ferrule::transports::websocket::testing {

/// The test root certificate authority.
std::string test_ca_pem();
/// A server certificate for localhost, 127.0.0.1 and ::1 signed by the root.
std::string server_cert_pem();
std::string server_key_pem();
/// A self-signed certificate for the same names, which the root does not sign.
std::string rogue_cert_pem();
std::string rogue_key_pem();

}  // namespace ferrule::transports::websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_CERTS_H
