// key_server.h - the service's copy of one client device's own keys, as
// the pre-key exchanges of the "encrypt" namespace build it: uploads of
// one-time pre-keys (with the registration id, identity key and signed
// pre-key), the key digest the service answers with, and signed pre-key
// rotations. Tests can make it refuse uploads or rotations with codes and
// tamper with the digest.
//
//   auto keys = std::make_shared<KeyServer>();
//   keys->refuse_uploads({500, 500});          // the next two uploads fail
//   if (auto reply = keys->answer(iq)) deliver(*reply);
//   install_key_server_rules(service, keys);  // the same on a running service
#ifndef TESTKIT_LOCALSERVICE_KEY_SERVER_H
#define TESTKIT_LOCALSERVICE_KEY_SERVER_H

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace testkit::localservice {

class LocalService;

using ferrule::ferrobase::binary::Node;

/// One pre-key the service holds for the device.
struct HeldPreKey {
  std::uint32_t id = 0;
  std::array<std::uint8_t, 32> public_key{};
};

class KeyServer {
 public:
  /// The answer to an "encrypt" upload, digest or rotate IQ; none for any
  /// other stanza.
  [[nodiscard]] std::optional<Node> answer(const Node& iq);

  /// The next uploads are refused with these codes, one each, in order.
  void refuse_uploads(std::vector<int> codes) { upload_refusals_.insert(upload_refusals_.end(), codes.begin(), codes.end()); }
  /// The next rotations are refused with these codes, one each, in order.
  void refuse_rotations(std::vector<int> codes) {
    rotate_refusals_.insert(rotate_refusals_.end(), codes.begin(), codes.end());
  }
  /// Whether the digest answer carries a wrong hash.
  void set_corrupt_digest(bool on) noexcept { corrupt_digest_ = on; }
  /// Forgets the device's record (the digest then answers 404).
  void forget() { record_.reset(); }

  /// Whether the service holds a record of the device.
  [[nodiscard]] bool has_record() const noexcept { return record_.has_value(); }
  /// The one-time pre-keys held, in upload order.
  [[nodiscard]] std::vector<HeldPreKey> pre_keys() const { return record_ ? record_->pre_keys : std::vector<HeldPreKey>{}; }
  /// The signed pre-key id held (0 without a record).
  [[nodiscard]] std::uint32_t signed_pre_key_id() const noexcept { return record_ ? record_->signed_id : 0; }
  [[nodiscard]] std::array<std::uint8_t, 32> signed_pre_key() const { return record_ ? record_->signed_key : std::array<std::uint8_t, 32>{}; }
  /// Counters of the IQs answered (refused ones included).
  [[nodiscard]] std::size_t uploads() const noexcept { return uploads_; }
  [[nodiscard]] std::size_t digests() const noexcept { return digests_; }
  [[nodiscard]] std::size_t rotations() const noexcept { return rotations_; }

 private:
  struct Record {
    std::uint32_t registration_id = 0;
    std::array<std::uint8_t, 32> identity{};
    std::uint32_t signed_id = 0;
    std::array<std::uint8_t, 32> signed_key{};
    std::array<std::uint8_t, 64> signature{};
    std::vector<HeldPreKey> pre_keys;
  };

  [[nodiscard]] Node on_upload(const Node& iq);
  [[nodiscard]] Node on_digest(const Node& iq);
  [[nodiscard]] Node on_rotate(const Node& iq);

  std::optional<Record> record_;
  std::deque<int> upload_refusals_;
  std::deque<int> rotate_refusals_;
  bool corrupt_digest_ = false;
  std::size_t uploads_ = 0;
  std::size_t digests_ = 0;
  std::size_t rotations_ = 0;
};

/// Has `service` answer the device's pre-key uploads, digests and
/// rotations from `keys`.
void install_key_server_rules(LocalService& service, std::shared_ptr<KeyServer> keys);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_KEY_SERVER_H
