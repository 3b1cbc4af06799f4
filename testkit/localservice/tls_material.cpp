#include "testkit/localservice/tls_material.h"

#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testkit::localservice {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

std::unexpected<TlsMaterialError> failure(std::string_view step) {
  std::string text(step);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return std::unexpected(TlsMaterialError{std::move(text)});
}

KeyPtr new_key() {
  return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

bool set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
  bytes[0] &= 0x7F;  // a positive serial
  const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, sizeof(bytes), nullptr), BN_free);
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_name(X509_NAME* name, const char* common_name) {
  return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                    -1, -1, 0) == 1;
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

/// A certificate for `key`, named `common_name`, issued by `issuer` (null:
/// self-signed) and signed with `issuer_key`.
CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  CertPtr cert(X509_new(), X509_free);
  if (!cert) return cert;
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 && set_random_serial(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), kDay) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1 && set_name(X509_get_subject_name(cert.get()), common_name);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (ok) ok = X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  if (ok && is_ca) {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  if (ok && !is_ca) {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (ok) ok = X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0;
  if (!ok) cert.reset();
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return bio_text(bio.get());
}

}  // namespace

std::expected<TlsMaterial, TlsMaterialError> generate_tls_material() {
  const auto ca_key = new_key();
  const auto server_key = new_key();
  if (!ca_key || !server_key) return failure("generating a P-256 key");
  const auto ca = make_cert(ca_key.get(), "Orvo local service test authority", nullptr, ca_key.get(), true);
  if (!ca) return failure("making the authority's certificate");
  const auto server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false);
  if (!server) return failure("making the server certificate");
  TlsMaterial material{cert_pem(ca.get()), cert_pem(server.get()), key_pem(server_key.get())};
  if (material.ca_pem.empty() || material.server_cert_pem.empty() || material.server_key_pem.empty()) {
    return failure("writing PEM text");
  }
  return material;
}

}  // namespace testkit::localservice
