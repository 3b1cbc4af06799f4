#include "testkit/localservice/cert_chain_builder.h"

#include <array>
#include <string>
#include <utility>

#include "ferrule/ferroschema/proto/handshake.pb.h"

namespace testkit::localservice {
namespace {

Bytes encode_details(const CertFields& fields) {
  if (fields.raw_details) return *fields.raw_details;
  ferrule::ferroschema::NoiseCertDetails details;
  if (fields.serial) details.set_serial(*fields.serial);
  if (fields.issuer_serial) details.set_issuer_serial(*fields.issuer_serial);
  if (fields.key) details.set_key(as_string(*fields.key));
  if (fields.not_before) details.set_not_before(*fields.not_before);
  if (fields.not_after) details.set_not_after(*fields.not_after);
  const auto text = details.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

void fill_cert(const CertFields& fields, const SigningKeyPair& issuer, const SigningKeyPair& wrong_signer,
               ferrule::ferroschema::NoiseCert& cert) {
  const auto details = encode_details(fields);
  if (fields.has_details) cert.set_details(as_string(details));
  Bytes signature;
  switch (fields.signature) {
    case SignatureMode::Missing:
      return;
    case SignatureMode::Valid:
      signature = issuer.sign(details);
      break;
    case SignatureMode::Truncated:
      signature = issuer.sign(details);
      signature.pop_back();
      break;
    case SignatureMode::WrongSigner:
      signature = wrong_signer.sign(details);
      break;
    case SignatureMode::Corrupted:
      signature = issuer.sign(details);
      signature[10] ^= 0x01;
      break;
  }
  cert.set_signature(as_string(signature));
}

/// Bytes that no protobuf decoder accepts: a length-delimited field that
/// announces more bytes than follow.
Bytes undecodable_details() {
  return Bytes{0x1A, 0x20, 0x01};
}

constexpr std::uint64_t kLongAgo = 1'000;
constexpr std::uint64_t kLongAgoEnd = 2'000;
constexpr std::uint64_t kFarFuture = 4'000'000'000;
constexpr std::uint64_t kFarFutureEnd = 4'100'000'000;

constexpr std::array kFaultNames = {
    std::pair{CertFault::None, "None"},
    std::pair{CertFault::MissingIntermediate, "MissingIntermediate"},
    std::pair{CertFault::MissingLeaf, "MissingLeaf"},
    std::pair{CertFault::MissingIntermediateDetails, "MissingIntermediateDetails"},
    std::pair{CertFault::UndecodableIntermediateDetails, "UndecodableIntermediateDetails"},
    std::pair{CertFault::WrongIntermediateIssuerSerial, "WrongIntermediateIssuerSerial"},
    std::pair{CertFault::MissingIntermediateKey, "MissingIntermediateKey"},
    std::pair{CertFault::LongIntermediateKey, "LongIntermediateKey"},
    std::pair{CertFault::MissingIntermediateSignature, "MissingIntermediateSignature"},
    std::pair{CertFault::TruncatedIntermediateSignature, "TruncatedIntermediateSignature"},
    std::pair{CertFault::IntermediateSignedByWrongKey, "IntermediateSignedByWrongKey"},
    std::pair{CertFault::CorruptedIntermediateSignature, "CorruptedIntermediateSignature"},
    std::pair{CertFault::MissingLeafDetails, "MissingLeafDetails"},
    std::pair{CertFault::UndecodableLeafDetails, "UndecodableLeafDetails"},
    std::pair{CertFault::LeafIssuerSerialMismatch, "LeafIssuerSerialMismatch"},
    std::pair{CertFault::LeafKeyMismatch, "LeafKeyMismatch"},
    std::pair{CertFault::MissingLeafSignature, "MissingLeafSignature"},
    std::pair{CertFault::LeafSignedByWrongKey, "LeafSignedByWrongKey"},
    std::pair{CertFault::ExpiredLeaf, "ExpiredLeaf"},
    std::pair{CertFault::ExpiredIntermediate, "ExpiredIntermediate"},
    std::pair{CertFault::LeafNotYetValid, "LeafNotYetValid"},
};

}  // namespace

std::vector<CertFault> all_cert_faults() {
  std::vector<CertFault> faults;
  for (const auto& [fault, name] : kFaultNames) {
    if (fault != CertFault::None) faults.push_back(fault);
  }
  return faults;
}

std::string_view to_string(CertFault fault) {
  for (const auto& [known, name] : kFaultNames) {
    if (known == fault) return name;
  }
  return "unknown";
}

void apply_fault(ChainFields& chain, CertFault fault) {
  auto& intermediate = chain.intermediate;
  auto& leaf = chain.leaf;
  switch (fault) {
    case CertFault::None:
      return;
    case CertFault::MissingIntermediate:
      intermediate.reset();
      return;
    case CertFault::MissingLeaf:
      leaf.reset();
      return;
    default:
      break;
  }
  if (!intermediate || !leaf) return;
  switch (fault) {
    case CertFault::MissingIntermediateDetails:
      intermediate->has_details = false;
      break;
    case CertFault::UndecodableIntermediateDetails:
      intermediate->raw_details = undecodable_details();
      break;
    case CertFault::WrongIntermediateIssuerSerial:
      intermediate->issuer_serial = intermediate->issuer_serial.value_or(0) + 1;
      break;
    case CertFault::MissingIntermediateKey:
      intermediate->key.reset();
      break;
    case CertFault::LongIntermediateKey:
      if (intermediate->key) intermediate->key->push_back(0);
      break;
    case CertFault::MissingIntermediateSignature:
      intermediate->signature = SignatureMode::Missing;
      break;
    case CertFault::TruncatedIntermediateSignature:
      intermediate->signature = SignatureMode::Truncated;
      break;
    case CertFault::IntermediateSignedByWrongKey:
      intermediate->signature = SignatureMode::WrongSigner;
      break;
    case CertFault::CorruptedIntermediateSignature:
      intermediate->signature = SignatureMode::Corrupted;
      break;
    case CertFault::MissingLeafDetails:
      leaf->has_details = false;
      break;
    case CertFault::UndecodableLeafDetails:
      leaf->raw_details = undecodable_details();
      break;
    case CertFault::LeafIssuerSerialMismatch:
      leaf->issuer_serial = leaf->issuer_serial.value_or(0) + 1;
      break;
    case CertFault::LeafKeyMismatch:
      if (leaf->key && !leaf->key->empty()) (*leaf->key)[0] ^= 0x01;
      break;
    case CertFault::MissingLeafSignature:
      leaf->signature = SignatureMode::Missing;
      break;
    case CertFault::LeafSignedByWrongKey:
      leaf->signature = SignatureMode::WrongSigner;
      break;
    case CertFault::ExpiredLeaf:
      leaf->not_before = kLongAgo;
      leaf->not_after = kLongAgoEnd;
      break;
    case CertFault::ExpiredIntermediate:
      intermediate->not_before = kLongAgo;
      intermediate->not_after = kLongAgoEnd;
      break;
    case CertFault::LeafNotYetValid:
      leaf->not_before = kFarFuture;
      leaf->not_after = kFarFutureEnd;
      break;
    case CertFault::None:
    case CertFault::MissingIntermediate:
    case CertFault::MissingLeaf:
      break;
  }
}

CertAuthority::CertAuthority(SigningKeyPair root, SigningKeyPair intermediate, SigningKeyPair wrong_signer,
                             std::uint32_t root_serial, std::uint32_t intermediate_serial)
    : root_(root),
      intermediate_(intermediate),
      wrong_signer_(wrong_signer),
      root_serial_(root_serial),
      intermediate_serial_(intermediate_serial) {}

CertAuthority CertAuthority::create(const KeySource& keys, std::uint32_t root_serial,
                                    std::uint32_t intermediate_serial) {
  return CertAuthority(keys.signing_key("noise-root"), keys.signing_key("noise-intermediate"),
                       keys.signing_key("wrong-signer"), root_serial, intermediate_serial);
}

ChainFields CertAuthority::valid_chain(const Key32& server_static_key, std::uint64_t now_seconds) const {
  constexpr std::uint64_t kHour = 3'600;
  constexpr std::uint64_t kYear = 365 * 24 * kHour;
  const std::uint64_t not_before = now_seconds > kHour ? now_seconds - kHour : 0;
  ChainFields chain;
  chain.intermediate = CertFields{
      .serial = intermediate_serial_,
      .issuer_serial = root_serial_,
      .key = Bytes(intermediate_.montgomery_public.begin(), intermediate_.montgomery_public.end()),
      .not_before = not_before,
      .not_after = now_seconds + kYear,
  };
  chain.leaf = CertFields{
      .serial = intermediate_serial_ + 1,
      .issuer_serial = intermediate_serial_,
      .key = Bytes(server_static_key.begin(), server_static_key.end()),
      .not_before = not_before,
      .not_after = now_seconds + kYear,
  };
  return chain;
}

Bytes CertAuthority::build(const ChainFields& chain) const {
  ferrule::ferroschema::NoiseCertChain encoded;
  if (chain.intermediate) fill_cert(*chain.intermediate, root_, wrong_signer_, *encoded.mutable_intermediate());
  if (chain.leaf) fill_cert(*chain.leaf, intermediate_, wrong_signer_, *encoded.mutable_leaf());
  const auto text = encoded.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

}  // namespace testkit::localservice
