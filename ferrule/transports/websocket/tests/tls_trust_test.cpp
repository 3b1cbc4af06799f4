// What TLS connections trust: the web PKI anchors built into the program and
// nothing of the machine's, plus the test-only extra anchor through which
// the loopback servers are trusted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/trust_anchors.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "ferrule/transports/websocket/tests/support/scoped_env.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "testkit/support/file_io.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::transports::websocket {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

struct StoreDeleter {
  void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};

std::unique_ptr<X509, X509Deleter> parse(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

TEST(TrustAnchors, BuiltInSetIsNonEmptyAndEveryAnchorParses) {
  const auto anchors = web_pki_anchors_pem();
  EXPECT_EQ(anchors.size(), kTrustAnchorCount);
  EXPECT_GT(anchors.size(), 100u);  // the Mozilla set holds well over a hundred roots
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  for (const auto pem : anchors) {
    EXPECT_EQ(add_pem_anchors(store.get(), pem), 1) << pem.substr(0, 120);
    const auto cert = parse(pem);
    ASSERT_NE(cert, nullptr);
    EXPECT_GT(X509_check_ca(cert.get()), 0) << "not an authority: " << pem.substr(0, 120);
  }
  // The version of the ca-certificates package, e.g. "20230311+deb12u1",
  // which a new configuration names in the log.
  ASSERT_FALSE(kTrustAnchorsVersion.empty());
  EXPECT_TRUE(kTrustAnchorsVersion.front() >= '0' && kTrustAnchorsVersion.front() <= '9') << kTrustAnchorsVersion;
  const LogCapture log("ferrule_websocket");
  (void)default_tls_client_config();
  EXPECT_EQ(log.count(fmt::format("debug: {} trust anchors from ca-certificates {}", kTrustAnchorCount, kTrustAnchorsVersion)), 1);
}

TEST(TrustAnchors, TestAuthorityIsNotAmongTheBuiltInAnchors) {
  const auto test_ca = parse(test_ca_pem());
  ASSERT_NE(test_ca, nullptr);
  for (const auto pem : web_pki_anchors_pem()) {
    const auto cert = parse(pem);
    ASSERT_NE(cert, nullptr);
    EXPECT_NE(X509_cmp(cert.get(), test_ca.get()), 0);
  }
}

/// The outcome of one connect to a loopback server whose certificate the
/// test authority signed: "connected", or the error text.
std::string connect_to_test_server(std::shared_ptr<const TlsClientConfig> tls) {
  asio::io_context io;
  WsServer server(io, ServerTls::Trusted, [](std::shared_ptr<ServerConn> c) -> Task<void> {
    if (co_await c->accept()) (void)co_await c->read();
  });
  std::string outcome;
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory({.tls_config = std::move(tls),
                                       .url = fmt::format("wss://localhost:{}/ws/chat", server.port()),
                                       .origin = std::nullopt});
    auto conn = co_await factory.create_transport();
    if (!conn) {
      outcome = conn.error().message;
      co_return;
    }
    outcome = "connected";
    co_await conn->transport->disconnect();
  }());
  return outcome;
}

TEST(TrustAnchors, TestServerIsRefusedWithoutTheOverrideAndAcceptedWithIt) {
  const auto refused = connect_to_test_server(default_tls_client_config());
  EXPECT_EQ(refused.rfind("WebSocket connect failed: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;
  EXPECT_EQ(connect_to_test_server(make_tls_client_config({.extra_roots_pem = {test_ca_pem()}})), "connected");
}

// OpenSSL's default verify paths read SSL_CERT_FILE and SSL_CERT_DIR; a
// configuration that consulted them would trust the test authority here.
TEST(TrustAnchors, CertificateStoreVariablesAreNotConsulted) {
  const testkit::support::TempDir dir("orvo-trust");
  const auto file = dir / "ca.pem";
  testkit::support::write_file(file, test_ca_pem());
  const auto test_ca = parse(test_ca_pem());
  ASSERT_NE(test_ca, nullptr);
  // SSL_CERT_DIR holds certificates under their subject hash.
  fs::copy_file(file, dir / fmt::format("{:08x}.0", X509_subject_name_hash(test_ca.get())),
                fs::copy_options::overwrite_existing);
  {
    const ScopedEnv cert_file("SSL_CERT_FILE", file.string());
    const ScopedEnv cert_dir("SSL_CERT_DIR", dir.path().string());
    const auto outcome = connect_to_test_server(default_tls_client_config());
    EXPECT_NE(outcome.find("certificate verify failed"), std::string::npos) << outcome;
  }
}

}  // namespace
}  // namespace ferrule::transports::websocket
