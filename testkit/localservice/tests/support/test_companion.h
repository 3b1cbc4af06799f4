// test_companion.h - the companion's side of linking, for the pairing
// tests: its keys and login payloads, the QR text it shows, and its
// answers to pair-device, pair-success and the pairing-by-code stages.
// Built on the project's own codec and schema checks (test use only).
//
//   TestCompanion companion(KeySource::from_seed("c"));
//   client->handshake_xx(companion.noise_keys(), companion.registration_payload(), ...);
//   const auto qr = companion.qr_text(refs[0]);       // what the user scans
//   ORVO_TRY(answer, companion.answer_pair_success(pair_success));
#ifndef TESTKIT_LOCALSERVICE_TESTS_SUPPORT_TEST_COMPANION_H
#define TESTKIT_LOCALSERVICE_TESTS_SUPPORT_TEST_COMPANION_H

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "testkit/localservice/service_keys.h"
#include "testkit/localservice/stanza_match.h"

namespace testkit::localservice::e2e {

class TestCompanion {
 public:
  explicit TestCompanion(const KeySource& keys);

  [[nodiscard]] ferrule::ferrobase::noise::NoiseKeyPair noise_keys() const;
  [[nodiscard]] const Key32& noise_public() const noexcept { return noise_.public_key; }
  [[nodiscard]] const Key32& identity_public() const noexcept { return identity_.public_key; }
  [[nodiscard]] const Key32& adv_secret() const noexcept { return adv_secret_; }

  /// The handshake payload of a device not linked yet (its identity key).
  [[nodiscard]] Bytes registration_payload() const;
  /// The handshake payload of the linked device `phone`:`device`.
  [[nodiscard]] static Bytes login_payload(std::uint64_t phone, std::uint32_t device);

  /// The QR text shown for `ref` (platform code "3").
  [[nodiscard]] std::string qr_text(std::string ref) const;

  /// The acknowledgement of a server iq: to = its from, its id, type result.
  [[nodiscard]] static Node acknowledge(const Node& request);

  /// Checks pair-success as a companion must (HMAC under the ADV secret,
  /// the account's signature) and answers with the countersigned identity;
  /// the error says which check failed.
  /// `edit_details`, when given, changes the account's signed details
  /// before the companion countersigns them (a faulty companion).
  [[nodiscard]] std::expected<Node, std::string> answer_pair_success(
      const Node& iq, const std::function<std::string(std::string)>& edit_details = nullptr) const;

  /// The companion_hello request for a code, its ephemeral key wrapped
  /// under `code`.
  [[nodiscard]] Node companion_hello(std::string id, std::uint64_t phone, std::string_view code,
                                     std::string_view platform_display = "Chrome (Linux)");
  /// The companion_finish answering the primary_hello `notification`: the
  /// key bundle; the ADV secret becomes the one derived with the phone.
  [[nodiscard]] std::expected<Node, std::string> companion_finish(std::string id, std::uint64_t phone,
                                                                  const Node& notification, std::string_view code);

 private:
  DhKeyPair noise_;
  DhKeyPair identity_;
  DhKeyPair ephemeral_;
  Key32 adv_secret_{};
};

/// The pairing ref of a companion_hello answer (its first
/// link_code_companion_reg / link_code_pairing_ref bytes), or none.
[[nodiscard]] std::optional<Bytes> pairing_ref_of(const Node& answer);

}  // namespace testkit::localservice::e2e

#endif  // TESTKIT_LOCALSERVICE_TESTS_SUPPORT_TEST_COMPANION_H
