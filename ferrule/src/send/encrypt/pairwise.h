// pairwise.h - one plaintext encrypted for every recipient device with its
// own Signal session, each ciphertext in its own <to> element.
//
//   std::vector<Node> to_nodes;
//   ORVO_CO_TRY(outcome, co_await encrypt_for_devices(media, std::nullopt, runtime, resolver, devices,
//                                                     plaintext, stores, to_nodes, hide));
//   // outcome.missing_devices got no element; outcome.pre_key: a <device-identity> is needed
//
// Up to 5 devices are encrypted inline, more in up to 16 parallel tasks (a
// device belongs to exactly one task). A device that cannot be encrypted
// for is logged, counted and left out; it never fails the send. Log target
// "ferrobase::send::encrypt".
//
// The caller holds the devices' session locks (EncryptResolver::
// lock_device_sessions) for the whole call, as encrypt_group does for its
// targets: sessions are built and advanced here without taking them again.
#ifndef FERRULE_SRC_SEND_ENCRYPT_PAIRWISE_H
#define FERRULE_SRC_SEND_ENCRYPT_PAIRWISE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/enc_node.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/src/send/encrypt/session_plan.h"

namespace ferrule::send::encrypt {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::DeviceCiphertext;
using ferrule::ferrobase::binary::EncKind;
using ferrule::ferrobase::binary::Node;

/// The kind, pre-key flag and bytes of a pairwise ciphertext.
struct CiphertextKind {
  EncKind kind = EncKind::Msg;
  bool pre_key = false;
  /// Owned; capacity equals length.
  Bytes bytes;
};

/// A device whose encryption failed, with the error.
struct DeviceFailure {
  Jid device;
  GeneralError error;
};

using DeviceResult = std::variant<DeviceCiphertext, DeviceFailure>;

/// One device of an encryption chunk.
struct EncryptTarget {
  ProtocolAddress address;
  Jid device;
};

struct EncryptionBatch {
  std::vector<DeviceCiphertext> results;
  std::vector<Jid> rejected_406;
  /// Failed devices the plan had not listed, plus devices of chunks that
  /// delivered nothing.
  std::uint64_t skipped = 0;
  bool pre_key = false;
  bool flag_406 = false;
  std::optional<GeneralError> first_error;
};

struct PairwiseOutcome {
  /// In device-list order: the devices that got no element.
  std::vector<Jid> missing_devices;
  std::size_t element_count = 0;
  std::optional<GeneralError> first_error;
  bool pre_key = false;
  bool flag_406 = false;
  /// A missing device is a primary (device number 0).
  bool primary_missing = false;
};

/// "msg" for a Signal message, "pkmsg" (pre-key flag set) for a pre-key
/// message; the serialized bytes either way.
[[nodiscard]] CiphertextKind ciphertext_kind(ferrule::ferrobase::libsignal::protocol::EncryptedSessionMessage message);

/// Encrypts `plaintext` for one device at `address`; a failure carries the
/// context "failed to encrypt for {address}".
[[nodiscard]] Task<DeviceResult> encrypt_for_device(Jid device, std::shared_ptr<const Bytes> plaintext,
                                                    SignalStores stores, ProtocolAddress address);

/// The body of one encryption task: one result per target, in target
/// order, sent through `sender`.
[[nodiscard]] Task<void> encrypt_chunk_task(
    std::vector<EncryptTarget> targets, std::shared_ptr<const Bytes> plaintext, SignalStores stores,
    ferrule::ferrobase::runtime::OneShotSender<std::vector<DeviceResult>> sender);

/// Folds one result into `batch`. A failure is logged ("Failed to encrypt
/// for device: {}. Skipping."), counted unless `failed_devices` lists the
/// device already, and kept as the first error when there is none.
void collect_result(DeviceResult result, EncryptionBatch& batch, std::span<const Jid> failed_devices);

/// The address of device `j`: the plan's resolved address, else the plan's
/// session JID, else the device itself. `j` must be below devices.size().
[[nodiscard]] ProtocolAddress address_for_device(const SessionPlan& plan, std::span<const Jid> devices, std::size_t j);

/// The devices (copies, in list order) equal to no result's device.
[[nodiscard]] std::vector<Jid> missing_devices(std::span<const Jid> devices,
                                               std::span<const DeviceCiphertext> results);

/// Encrypts `plaintext` for `devices` following `plan`. Never fails.
[[nodiscard]] Task<EncryptionBatch> encrypt_in_chunks(SessionPlan plan, AsyncRuntime& runtime, SignalStores stores,
                                                      std::vector<Jid> devices, Bytes plaintext);

/// Sessions prepared (prepare_sessions), then encrypted (encrypt_in_chunks),
/// then one <to> element per ciphertext appended to `out`, each with
/// `media_type` and the hide flag. Fails only when the preparation fails;
/// nothing is appended then. `out` must outlive the call.
[[nodiscard]] Task<std::expected<PairwiseOutcome, GeneralError>> encrypt_for_devices(
    std::optional<std::string_view> media_type, std::optional<std::vector<Jid>> alternates, AsyncRuntime& runtime,
    EncryptResolver& resolver, std::vector<Jid> devices, Bytes plaintext, SignalStores stores,
    std::vector<Node>& out, bool hide_decrypt_failure);

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_PAIRWISE_H
