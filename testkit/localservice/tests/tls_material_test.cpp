#include "testkit/localservice/tls_material.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace testkit::localservice {
namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

CertPtr read_cert(const std::string& pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

/// Verifies the server certificate against the authority alone, for `host`.
bool verifies_for(const TlsMaterial& tls, const char* host, const char* ip) {
  const auto ca = read_cert(tls.ca_pem);
  const auto server = read_cert(tls.server_cert_pem);
  if (!ca || !server) return false;
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), ca.get());
  const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                 X509_STORE_CTX_free);
  X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  if (host != nullptr) X509_VERIFY_PARAM_set1_host(param, host, 0);
  if (ip != nullptr) X509_VERIFY_PARAM_set1_ip_asc(param, ip);
  return X509_verify_cert(context.get()) == 1;
}

TEST(TlsMaterialTest, ServerCertificateVerifiesAgainstItsAuthorityForLoopbackNames) {
  const auto tls = generate_tls_material();
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_TRUE(verifies_for(*tls, "localhost", nullptr));
  EXPECT_TRUE(verifies_for(*tls, nullptr, "127.0.0.1"));
  EXPECT_TRUE(verifies_for(*tls, nullptr, "::1"));
  EXPECT_FALSE(verifies_for(*tls, "example.org", nullptr));
  EXPECT_NE(tls->server_key_pem.find("PRIVATE KEY"), std::string::npos);
}

TEST(TlsMaterialTest, EveryRunMakesANewAuthority) {
  const auto first = generate_tls_material();
  const auto second = generate_tls_material();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ca_pem, second->ca_pem);
  TlsMaterial mixed = *first;
  mixed.ca_pem = second->ca_pem;
  EXPECT_FALSE(verifies_for(mixed, "localhost", nullptr));
}

}  // namespace
}  // namespace testkit::localservice
