#include "testkit/localservice/peer_account.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "testkit/localservice/detail/run_local.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/localservice/digests.h"

namespace testkit::localservice {
namespace {

namespace crypto = ferrule::ferrobase::libsignal::crypto;
namespace protocol = ferrule::ferrobase::libsignal::protocol;
namespace schema = ferrule::ferroschema;

/// The prefix of the bytes the account signs in a key-index list (the
/// client checks the signature against the account's pinned key); account
/// identities use 6 0 and device identities 6 1.
constexpr std::array<std::uint8_t, 2> kKeyIndexListPrefix = {0x06, 0x02};

std::unexpected<PeerError> fail(std::string text) {
  return std::unexpected(PeerError{std::move(text)});
}

std::unexpected<PeerError> fail_with(std::string_view what, const libsignal::core::SignalError& error) {
  return fail(std::string(what) + ": " + error.message());
}

std::array<std::uint8_t, 32> seed_of(const KeySource& keys, std::string_view label) {
  return keys.secret(label);
}

Bytes sign(const libsignal::store::IdentityKeyPair& key, ByteView message, libsignal::core::RandomSource& random) {
  const crypto::CurvePrivateKey signer(key.private_key.bytes);
  const ByteView pieces[] = {message};
  const auto signature = crypto::xeddsa_sign(signer, pieces, random);
  return Bytes(signature.begin(), signature.end());
}

libsignal::store::IdentityKeyPair identity_from(const KeySource& keys, std::string_view label) {
  libsignal::core::ChaChaRandom random(seed_of(keys, label));
  const auto pair = libsignal::store::KeyPair::generate(random);
  libsignal::store::IdentityKeyPair identity;
  identity.public_key = pair.public_key;
  identity.private_key = pair.private_key;
  return identity;
}

protocol::storage::ProtocolAddress address_of(const Jid& device) {
  return protocol::with_jid(device);
}

libsignal::store::SenderKeyName sender_key_name(const Jid& group, const Jid& sender) {
  return libsignal::store::SenderKeyName(group.to_string(), address_of(sender).text());
}

/// The engine's result of `task`, or an error when it never finished.
template <class T>
std::expected<T, PeerError> run_engine(ferrule::ferrobase::support::Task<signal_storage::Result<T>> task,
                                       std::string_view what) {
  auto finished = detail::run_local(std::move(task));
  if (!finished) return fail(std::string(what) + ": the engine waited for a store that never answers");
  if (!*finished) return fail_with(what, finished->error());
  return std::move(**finished);
}

std::expected<void, PeerError> run_engine_void(ferrule::ferrobase::support::Task<signal_storage::Result<void>> task,
                                               std::string_view what) {
  auto finished = detail::run_local(std::move(task));
  if (!finished) return fail(std::string(what) + ": the engine waited for a store that never answers");
  if (!*finished) return fail_with(what, finished->error());
  return {};
}

/// The ADV identity of a companion: details signed by the account, then
/// countersigned by the device.
Bytes signed_device_identity(const libsignal::store::IdentityKeyPair& account,
                             const libsignal::store::IdentityKeyPair& device, std::uint32_t key_index,
                             std::uint32_t raw_id, std::int64_t timestamp, libsignal::core::RandomSource& random) {
  schema::ADVDeviceIdentity details;
  details.set_raw_id(raw_id);
  details.set_timestamp(static_cast<std::uint64_t>(timestamp));
  details.set_key_index(key_index);
  const auto details_bytes = details.SerializeAsString();
  const auto account_message =
      schema::account_signature_message(bytes_of(details_bytes), device.public_key, /*hosted=*/false);
  const auto device_message = schema::device_signature_message(bytes_of(details_bytes), device.public_key,
                                                               account.public_key, /*hosted=*/false);
  schema::ADVSignedDeviceIdentity identity;
  identity.set_details(details_bytes);
  identity.set_account_signature_key(as_string(account.public_key));
  identity.set_account_signature(as_string(sign(account, bytes_of(account_message), random)));
  identity.set_device_signature(as_string(sign(device, bytes_of(device_message), random)));
  const auto bytes = identity.SerializeAsString();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

// [SECTION] device

PeerDevice::PeerDevice(const KeySource& keys, std::string_view label, Jid jid, libsignal::store::IdentityKeyPair identity,
                       std::optional<std::uint32_t> key_index, std::size_t one_time_pre_keys)
    : jid_(std::move(jid)), key_index_(key_index) {
  random_ = std::make_unique<libsignal::core::ChaChaRandom>(seed_of(keys, std::string(label) + "-random"));
  libsignal::core::ChaChaRandom registration_random(seed_of(keys, std::string(label) + "-registration"));
  std::array<std::uint8_t, 2> registration{};
  registration_random.fill(registration.data(), registration.size());
  // Registration ids are 14-bit and never 0.
  const auto registration_id = 1u + ((static_cast<std::uint32_t>(registration[0]) << 8 | registration[1]) % 16380u);
  stores_ = std::make_unique<PeerStores>(std::move(identity), registration_id);

  const auto signed_pair = libsignal::store::KeyPair::generate(*random_);
  std::array<std::uint8_t, 33> signed_message{};
  signed_message[0] = 5;
  std::memcpy(signed_message.data() + 1, signed_pair.public_key.data(), 32);
  const auto signature = sign(stores_->identities.own(), signed_message, *random_);
  std::array<std::uint8_t, 64> signature_array{};
  std::copy_n(signature.begin(), 64, signature_array.begin());
  stores_->pre_keys.signed_pre_keys[kPeerSignedPreKeyId] = libsignal::store::signed_pre_key_record(
      kPeerSignedPreKeyId, signed_pair, signature_array, std::chrono::system_clock::time_point{});
  for (std::uint32_t id = 1; id <= one_time_pre_keys; ++id) {
    stores_->pre_keys.pre_keys[id] = libsignal::store::PreKeyRecord::create(id, libsignal::store::KeyPair::generate(*random_));
    unissued_.push_back(id);
  }
}

PreKeyBundle PeerDevice::take_bundle(bool with_one_time) {
  PreKeyBundle bundle;
  bundle.registration_id = registration_id();
  bundle.identity_key = identity_key();
  const auto& signed_pre_key = stores_->pre_keys.signed_pre_keys.at(kPeerSignedPreKeyId);
  bundle.signed_pre_key_id = kPeerSignedPreKeyId;
  std::copy_n(signed_pre_key.public_key->begin(), 32, bundle.signed_pre_key_public.begin());
  std::copy_n(signed_pre_key.signature->begin(), 64, bundle.signed_pre_key_signature.begin());
  if (with_one_time && !unissued_.empty()) {
    const auto id = unissued_.front();
    unissued_.erase(unissued_.begin());
    const auto& record = stores_->pre_keys.pre_keys.at(id);
    libsignal::core::PublicKey32 key{};
    std::copy_n(record.public_key->begin(), 32, key.begin());
    bundle.pre_key_id = id;
    bundle.pre_key_public = key;
  }
  return bundle;
}

std::expected<void, PeerError> PeerDevice::start_session(const Jid& device, const PreKeyBundle& bundle) {
  return run_engine_void(protocol::process_prekey_bundle(address_of(device), stores_->sessions, stores_->identities,
                                                         bundle, *random_),
                         "session with " + device.to_string());
}

bool PeerDevice::has_session_with(const Jid& device) const {
  return stores_->sessions.has_session(address_of(device));
}

std::expected<PeerCiphertext, PeerError> PeerDevice::encrypt_for(const Jid& device, ByteView plaintext) {
  if (!has_session_with(device)) return fail("no session with " + device.to_string());
  ORVO_TRY(message, run_engine(protocol::message_encrypt(Bytes(plaintext.begin(), plaintext.end()), address_of(device),
                                                         stores_->sessions, stores_->identities),
                               "encrypting for " + device.to_string()));
  const auto bytes = protocol::serialized(message);
  const bool pre_key = std::holds_alternative<protocol::PreKeySignalMessage>(message);
  return PeerCiphertext{pre_key ? "pkmsg" : "msg", Bytes(bytes.begin(), bytes.end())};
}

std::expected<Bytes, PeerError> PeerDevice::decrypt_from(const Jid& device, std::string_view type,
                                                         ByteView ciphertext) {
  const auto what = "decrypting a " + std::string(type) + " from " + device.to_string();
  if (type == "pkmsg") {
    auto parsed = protocol::PreKeySignalMessage::from_bytes(ciphertext);
    if (!parsed) return fail_with(what, parsed.error());
    ORVO_TRY(result, run_engine(protocol::decrypt_prekey_message_checked_out(
                                    protocol::SessionDecryptInput::owned(std::move(*parsed)), address_of(device),
                                    stores_->sessions, stores_->identities, stores_->pre_keys, stores_->pre_keys),
                                what));
    return std::move(result.plaintext);
  }
  if (type == "msg") {
    auto parsed = protocol::SignalMessage::from_bytes(ciphertext);
    if (!parsed) return fail_with(what, parsed.error());
    ORVO_TRY(result, run_engine(protocol::decrypt_signal_message_checked_out(std::move(*parsed), address_of(device),
                                                                             stores_->sessions, stores_->identities),
                                what));
    return std::move(result.plaintext);
  }
  return fail(what + ": not a pairwise kind");
}

std::expected<Bytes, PeerError> PeerDevice::sender_key_distribution(const Jid& group) {
  const auto name = sender_key_name(group, jid_);
  auto record = stores_->sender_keys.find(name).value_or(protocol::SenderKeyRecord{});
  if (record.states.empty()) {
    const auto created = protocol::create_sending_state(record, *random_);
    if (!created) return fail_with("creating the sender key for " + group.to_string(), created.error());
    stores_->sender_keys.put(name, record);
  }
  auto distribution = record.distribution_message();
  if (!distribution) return fail_with("the sender-key distribution for " + group.to_string(), distribution.error());
  const auto bytes = distribution->serialized();
  return Bytes(bytes.begin(), bytes.end());
}

std::expected<Bytes, PeerError> PeerDevice::group_encrypt(const Jid& group, ByteView plaintext) {
  const auto name = sender_key_name(group, jid_);
  auto record = stores_->sender_keys.find(name);
  if (!record) return fail("no sender key of " + jid_.to_string() + " for " + group.to_string());
  auto message = protocol::group_encrypt(*record, plaintext, *random_);
  if (!message) return fail_with("encrypting for " + group.to_string(), message.error());
  stores_->sender_keys.put(name, *record);
  const auto bytes = message->serialized();
  return Bytes(bytes.begin(), bytes.end());
}

std::expected<void, PeerError> PeerDevice::process_distribution(const Jid& group, const Jid& sender,
                                                                ByteView distribution) {
  const auto what = "the sender key of " + sender.to_string() + " for " + group.to_string();
  auto parsed = protocol::SenderKeyDistributionMessage::from_bytes(distribution);
  if (!parsed) return fail_with(what, parsed.error());
  const auto name = sender_key_name(group, sender);
  auto record = stores_->sender_keys.find(name).value_or(protocol::SenderKeyRecord{});
  const auto processed = protocol::process_distribution(record, *parsed);
  if (!processed) return fail_with(what, processed.error());
  stores_->sender_keys.put(name, record);
  return {};
}

std::expected<Bytes, PeerError> PeerDevice::group_decrypt(const Jid& group, const Jid& sender, ByteView ciphertext) {
  const auto what = "decrypting a skmsg of " + sender.to_string() + " in " + group.to_string();
  const auto name = sender_key_name(group, sender);
  auto record = stores_->sender_keys.find(name);
  if (!record) return fail(what + ": no sender key");
  auto plaintext = protocol::group_decrypt(*record, ciphertext);
  if (!plaintext) return fail_with(what, plaintext.error());
  stores_->sender_keys.put(name, *record);
  return std::move(*plaintext);
}

// [SECTION] account

std::unique_ptr<PeerAccount> PeerAccount::create(const KeySource& keys, std::uint64_t phone_number,
                                                 PeerAccountOptions options) {
  auto account = std::unique_ptr<PeerAccount>(new PeerAccount());
  const auto label = "peer-" + std::to_string(phone_number);
  account->user_.user = ferrule::ferrobase::binary::CompactText(std::to_string(phone_number));
  account->user_.server = ferrule::ferrobase::binary::JidServer::Pn;
  account->account_ = identity_from(keys, label + "-account");
  account->key_index_ts_ = options.key_index_ts;
  libsignal::core::ChaChaRandom random(seed_of(keys, label + "-signatures"));

  auto devices = options.devices;
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  schema::KeyIndexList list;
  list.set_raw_id(options.raw_id);
  list.set_timestamp(static_cast<std::uint64_t>(options.key_index_ts));
  std::uint32_t next_key_index = 1;
  for (const auto id : devices) {
    const auto device_label = label + "-device-" + std::to_string(id);
    const auto identity = id == 0 ? account->account_ : identity_from(keys, device_label + "-identity");
    const auto key_index = id == 0 ? std::nullopt : std::optional<std::uint32_t>(next_key_index++);
    auto device = std::make_unique<PeerDevice>(keys, device_label, account->user_.with_device(id), identity, key_index,
                                               options.one_time_pre_keys);
    if (key_index) {
      list.add_valid_indexes(*key_index);
      device->signed_identity_ = signed_device_identity(account->account_, identity, *key_index, options.raw_id,
                                                        options.key_index_ts, random);
    }
    account->devices_.push_back(std::move(device));
  }
  list.set_current_index(next_key_index - 1);
  const auto details = list.SerializeAsString();
  Bytes signed_message(kKeyIndexListPrefix.begin(), kKeyIndexListPrefix.end());
  signed_message.insert(signed_message.end(), details.begin(), details.end());
  schema::SignedDetails signed_list;
  signed_list.set_details(details);
  signed_list.set_signature(as_string(sign(account->account_, signed_message, random)));
  const auto bytes = signed_list.SerializeAsString();
  account->key_index_list_.assign(bytes.begin(), bytes.end());
  return account;
}

PeerDevice* PeerAccount::device(std::uint16_t id) const {
  for (const auto& device : devices_) {
    if (device->jid().device == id) return device.get();
  }
  return nullptr;
}

std::string PeerAccount::device_hash() const {
  Bytes ids;
  for (const auto& device : devices_) {
    ids.push_back(static_cast<std::uint8_t>(device->jid().device >> 8));
    ids.push_back(static_cast<std::uint8_t>(device->jid().device));
  }
  const auto digest = sha256(ids);
  return "2:" + to_hex(ByteView(digest.data(), 8));
}

std::expected<KeyIndexListContent, PeerError> verify_key_index_list(ByteView signed_list,
                                                                    const libsignal::core::PublicKey32& account_key) {
  schema::SignedDetails outer;
  if (!outer.ParseFromArray(signed_list.data(), static_cast<int>(signed_list.size())) || !outer.has_details()) {
    return fail("the key-index list does not decode");
  }
  if (outer.signature().size() != 64) return fail("the key-index list's signature is not 64 bytes");
  Bytes signed_message(kKeyIndexListPrefix.begin(), kKeyIndexListPrefix.end());
  signed_message.insert(signed_message.end(), outer.details().begin(), outer.details().end());
  crypto::Signature signature{};
  std::copy_n(outer.signature().begin(), 64, signature.begin());
  if (!crypto::verify_signature(crypto::CurvePublicKey(account_key), signed_message, signature)) {
    return fail("the key-index list's signature does not verify with the account key");
  }
  schema::KeyIndexList list;
  if (!list.ParseFromString(outer.details()) || !list.has_raw_id() || !list.has_timestamp()) {
    return fail("the key-index list's details do not decode");
  }
  KeyIndexListContent content;
  content.raw_id = list.raw_id();
  content.timestamp = list.timestamp();
  content.current_index = list.current_index();
  content.valid_indexes.assign(list.valid_indexes().begin(), list.valid_indexes().end());
  return content;
}

}  // namespace testkit::localservice
