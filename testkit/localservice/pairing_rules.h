// pairing_rules.h - the primary phone's side of linking a companion, as
// stanza rules of the local service: pairing by QR code and by phone code.
//
//   PairingPhone phone(KeySource::from_seed("t"), {.phone_number = 15551230001}, clock, service->journal());
//   phone.install(service->rules());
//   service->rules().on_login(Script().reply(phone.login_responder(accept_others)));
//   // the companion registers; the service sends pair-device with its refs
//   ORVO_TRY(pair, phone.scan(qr_text_the_client_shows));   // the user scans
//   service->push(std::move(pair));                          // pair-success
//   // the companion answers pair-device-sign; the service checks the
//   // countersignature, sends <stream:error code="515"/> and closes; the
//   // companion logs in with its new identity and gets <success>.
//
// By code: the companion's companion_hello is answered with a pairing ref;
// phone.enter_code(code) gives the primary_hello notification to push; the
// companion's companion_finish is answered and, when the phone opens its key
// bundle, followed by pair-success.
//
// What a real service refuses is refused and recorded in the journal as a
// Refused entry, and the connection is dropped: a pair-device-sign that
// does not decode, answers another id, or whose countersignature does not
// verify; and any iq answer (result or error) to a request the service
// never sent or that was answered already. Rules added after install() take
// precedence (the newest matching rule fires), so other scenarios can
// answer their own requests. A malformed companion_hello or
// companion_finish is an iq request and gets an iq error answer instead.
//
// Time: the references of a pair-device are shown one after another, the
// first for 60 s, every later one for 20 s; scan() accepts only the
// reference on show at the clock's time. A code is good for 180 s after
// its companion_hello. Drive both with a ManualClock.
//
// Used on the service's executor, like the rules it installs.
#ifndef TESTKIT_LOCALSERVICE_PAIRING_RULES_H
#define TESTKIT_LOCALSERVICE_PAIRING_RULES_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/clock.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/rule_book.h"

namespace testkit::localservice {

/// How long each QR reference is on show, and how long a code is good.
inline constexpr std::chrono::seconds kFirstRefLifetime{60};
inline constexpr std::chrono::seconds kNextRefLifetime{20};
inline constexpr std::chrono::seconds kPairCodeLifetime{180};

struct PairingOptions {
  /// The account the phone belongs to.
  std::uint64_t phone_number = 15551230001;
  /// The user part of the account's LID.
  std::string lid_user = "100000000000001";
  /// How many references a pair-device carries.
  std::size_t ref_count = 6;
  /// The phone's platform, named in pair-success.
  std::string platform = "android";
  /// The account's business name; none in pair-success when empty.
  std::string business_name;
  /// The device number the first companion gets; each further one the next.
  std::uint32_t first_device = 1;
};

/// What the phone spoils in the pair-success of a scan, to test a
/// companion's refusals: the companion must answer it with an error, which
/// the phone records as a failure (nothing is linked).
enum class ScanFault : std::uint8_t {
  None,
  /// The signed identity is wrapped with an ADV secret other than the QR
  /// code's: the HMAC does not match.
  WrongAdvSecret,
  /// <device> carries no usable jid (the empty JID).
  NoDeviceJid,
};

/// A companion the phone linked.
struct PairedDevice {
  std::uint32_t device = 0;
  std::uint32_t key_index = 0;
  /// The key the companion's connections must log in with.
  Key32 noise_key{};
  Key32 identity_key{};
  /// The countersigned identity the companion sent back.
  Bytes signed_identity;
};

namespace detail {
struct PairingState;
}  // namespace detail

class PairingPhone {
 public:
  /// The phone of `options.phone_number`, its account identity from `keys`
  /// ("account-identity"). `clock` and `journal` must outlive the rules.
  PairingPhone(const KeySource& keys, PairingOptions options, const ferrule::ferrobase::support::Clock& clock,
               Journal& journal);

  /// Adds the pairing rules (answers checked, code requests answered).
  void install(RuleBook& rules) const;

  /// What to run right after a login: a registration (a device not linked
  /// yet) gets a pair-device; a login of a device this phone linked gets
  /// <success> when it uses the linked noise key and <failure reason="401">
  /// when it does not; any other login is left to `others`.
  [[nodiscard]] Responder login_responder(Responder others) const;

  /// The user scans the QR code showing `qr_text`: the script that sends
  /// pair-success to the companion (push it), or why the phone refuses the
  /// code (unreadable, a reference not on show now, a noise key that is
  /// not the registering connection's). `fault` spoils the pair-success.
  [[nodiscard]] std::expected<Script, PhoneError> scan(std::string_view qr_text, ScanFault fault = ScanFault::None);

  /// The user types `code` on the phone: the script that sends the
  /// primary_hello notification for the newest code request (push it), or
  /// why the phone refuses (no request, the code expired, not a code).
  [[nodiscard]] std::expected<Script, PhoneError> enter_code(std::string_view code);

  /// The companions linked so far, oldest first.
  [[nodiscard]] std::vector<PairedDevice> paired_devices() const;
  /// What went wrong on the phone's side (a key bundle that does not open,
  /// a pair-success the companion refused...), oldest first.
  [[nodiscard]] std::vector<std::string> failures() const;
  /// The references of the newest pair-device, in the order they are shown.
  [[nodiscard]] std::vector<std::string> current_refs() const;
  [[nodiscard]] const FakePhone& fake_phone() const;

 private:
  std::shared_ptr<detail::PairingState> state_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PAIRING_RULES_H
