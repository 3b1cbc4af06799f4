// cert_chain_builder.h - the certificate chain the service presents in a
// full handshake, with every field settable so tests can send faulty ones.
//
//   const auto authority = CertAuthority::create(KeySource::from_seed("t"));
//   auto chain = authority.valid_chain(server_static.public_key, now_seconds);
//   apply_fault(chain, CertFault::LeafSignedByWrongKey);
//   const Bytes payload = authority.build(chain);
//
// The chain: the root key (the client's trust anchor) signs the intermediate,
// the intermediate's key signs the leaf, and the leaf names the server's
// static key. The root serial is the issuer serial the intermediate names.
#ifndef TESTKIT_LOCALSERVICE_CERT_CHAIN_BUILDER_H
#define TESTKIT_LOCALSERVICE_CERT_CHAIN_BUILDER_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// How a certificate's signature is made.
enum class SignatureMode : std::uint8_t {
  Valid,        ///< by the issuer's key
  Missing,      ///< no signature field
  Truncated,    ///< the valid signature less its last byte (63 bytes)
  WrongSigner,  ///< by a key that is not the issuer's
  Corrupted,    ///< the valid signature with one bit flipped
};

/// One certificate. Absent fields are not written.
struct CertFields {
  /// False: the certificate carries no details field at all.
  bool has_details = true;
  /// Written instead of the encoded fields below (e.g. bytes that do not decode).
  std::optional<Bytes> raw_details;
  std::optional<std::uint32_t> serial;
  std::optional<std::uint32_t> issuer_serial;
  std::optional<Bytes> key;
  std::optional<std::uint64_t> not_before;
  std::optional<std::uint64_t> not_after;
  SignatureMode signature = SignatureMode::Valid;
};

/// The two certificates; an absent one is left out of the chain.
struct ChainFields {
  std::optional<CertFields> intermediate;
  std::optional<CertFields> leaf;
};

/// The faults a test can put into a valid chain.
enum class CertFault : std::uint8_t {
  None,
  MissingIntermediate,
  MissingLeaf,
  MissingIntermediateDetails,
  UndecodableIntermediateDetails,
  WrongIntermediateIssuerSerial,
  MissingIntermediateKey,
  LongIntermediateKey,
  MissingIntermediateSignature,
  TruncatedIntermediateSignature,
  IntermediateSignedByWrongKey,
  CorruptedIntermediateSignature,
  MissingLeafDetails,
  UndecodableLeafDetails,
  LeafIssuerSerialMismatch,
  LeafKeyMismatch,
  MissingLeafSignature,
  LeafSignedByWrongKey,
  ExpiredLeaf,
  ExpiredIntermediate,
  LeafNotYetValid,
};

/// Every fault, for tables of cases.
[[nodiscard]] std::vector<CertFault> all_cert_faults();
/// The fault's name, e.g. "LeafSignedByWrongKey".
[[nodiscard]] std::string_view to_string(CertFault fault);

/// Changes a valid chain so that it has `fault`.
void apply_fault(ChainFields& chain, CertFault fault);

/// The service's test root and intermediate.
class CertAuthority {
 public:
  /// Keys from `keys` (labels "noise-root", "noise-intermediate", "wrong-signer").
  [[nodiscard]] static CertAuthority create(const KeySource& keys, std::uint32_t root_serial = 0,
                                            std::uint32_t intermediate_serial = 42);

  /// The root's public key in Montgomery form: the client's trust anchor.
  [[nodiscard]] const Key32& root_public_key() const noexcept { return root_.montgomery_public; }
  [[nodiscard]] std::uint32_t root_serial() const noexcept { return root_serial_; }
  [[nodiscard]] std::uint32_t intermediate_serial() const noexcept { return intermediate_serial_; }
  [[nodiscard]] const Key32& intermediate_public_key() const noexcept { return intermediate_.montgomery_public; }

  /// A valid chain for `server_static_key`, both windows open around
  /// `now_seconds` (an hour before it to a year after it).
  [[nodiscard]] ChainFields valid_chain(const Key32& server_static_key, std::uint64_t now_seconds) const;

  /// The encoded chain (the cleartext of the server hello's payload).
  [[nodiscard]] Bytes build(const ChainFields& chain) const;

 private:
  CertAuthority(SigningKeyPair root, SigningKeyPair intermediate, SigningKeyPair wrong_signer,
                std::uint32_t root_serial, std::uint32_t intermediate_serial);

  SigningKeyPair root_;
  SigningKeyPair intermediate_;
  SigningKeyPair wrong_signer_;
  std::uint32_t root_serial_;
  std::uint32_t intermediate_serial_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_CERT_CHAIN_BUILDER_H
