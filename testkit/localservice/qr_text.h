// qr_text.h - the text a companion shows as its linking QR code, as the
// scripted phone reads it when a test "scans" it:
//
//   ref,<noise key>,<identity key>,<ADV secret>,<platform>
//
//   ORVO_TRY(qr, parse_qr_text(shown_text));
//   // qr.ref names the pair-device reference, qr.adv_secret keys the HMAC
//
// The three keys are 32 bytes each in standard base64 with padding (44
// characters); the platform is one character of "123456789def". The
// reference is taken as it is, so the four fields are split off from the
// right: a reference holding a comma still reads whole.
#ifndef TESTKIT_LOCALSERVICE_QR_TEXT_H
#define TESTKIT_LOCALSERVICE_QR_TEXT_H

#include <expected>
#include <string>
#include <string_view>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// What a linking QR code tells the phone.
struct QrText {
  /// One of the references of the service's pair-device.
  std::string ref;
  /// The companion's static Noise key: the key its connection logs in with.
  Key32 noise_key{};
  /// The companion's identity key: the key the account signs.
  Key32 identity_key{};
  /// The secret that keys the HMAC of the signed identity.
  Key32 adv_secret{};
  /// The companion's platform code.
  char platform = '1';

  friend bool operator==(const QrText&, const QrText&) = default;
};

/// Why a text is no linking QR code.
struct QrTextError {
  std::string text;
  [[nodiscard]] std::string message() const { return "not a linking QR code: " + text; }
};

/// Reads a QR code's text; every field is checked.
[[nodiscard]] std::expected<QrText, QrTextError> parse_qr_text(std::string_view text);

/// The text of `qr` (what a companion shows).
[[nodiscard]] std::string format_qr_text(const QrText& qr);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_QR_TEXT_H
