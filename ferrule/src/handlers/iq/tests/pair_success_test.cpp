// pair-success: the phone's identity checked, the pairing saved before it is
// confirmed, and every refusal answered without changing the record.
#include "ferrule/src/handlers/iq/pair_success.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/handlers/iq/tests/pair_success_fixture.h"
#include "ferrule/src/pair/qr_rotation.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/stanza_match.h"

namespace ferrule::handlers::iq::test {
namespace {

namespace localservice = testkit::localservice;
namespace device_ns = ferrule::ferrobase::store::device;
using ferrule::ferrobase::binary::Jid;

constexpr std::string_view kPairJid = "15551230001:4@u.zaravuzu.net";
constexpr std::string_view kPairLid = "100000000000001:4@lid";

/// What a pair-success test sends; every part can be left out or spoilt.
struct PairSuccessParts {
  std::optional<std::string> id = "ps-1";
  /// The HMAC container; none: no <device-identity>.
  std::optional<localservice::Bytes> identity;
  /// The <device> attributes; none: attribute left out.
  std::optional<std::string> jid = std::string(kPairJid);
  std::optional<std::string> lid = std::string(kPairLid);
  std::string business_name;
  /// Field 1 of <client-props>; none: no <client-props>.
  std::optional<bool> lid_migrated;
};

Node pair_success_iq(const PairSuccessParts& parts) {
  std::vector<Node> children;
  if (parts.identity) children.push_back(NodeBuilder("device-identity").bytes(*parts.identity).build());
  children.push_back(NodeBuilder("platform").attr("name", "android").build());
  auto device = NodeBuilder("device");
  if (parts.jid) device = std::move(device).attr("jid", *parts.jid);
  if (parts.lid) device = std::move(device).attr("lid", *parts.lid);
  children.push_back(std::move(device).build());
  if (!parts.business_name.empty()) children.push_back(NodeBuilder("biz").attr("name", parts.business_name).build());
  if (parts.lid_migrated) {
    ferrule::ferroschema::ClientProps props;
    props.set_flag_1(*parts.lid_migrated);
    const auto encoded = props.SerializeAsString();
    children.push_back(NodeBuilder("client-props").bytes(localservice::Bytes(encoded.begin(), encoded.end())).build());
  }
  auto iq = NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("type", "set").attr("xmlns", "md");
  if (parts.id) iq = std::move(iq).attr("id", *parts.id);
  return std::move(iq).attr("t", "1767225600").children({NodeBuilder("pair-success").children(std::move(children)).build()}).build();
}

class PairSuccessTest : public PairingHandlerFixture {
 protected:
  /// The container the phone makes for this device (`adv` in place of the
  /// device's ADV secret when given).
  localservice::Bytes container(std::optional<localservice::Key32> adv = std::nullopt) const {
    const auto record = device();
    return phone_.device_identity_container(
        {.companion_identity_key = record->identity_key.public_key, .adv_secret = adv.value_or(record->adv_secret_key.bytes)});
  }

  /// A QR rotation kept in the client's slot, as pair-device leaves it.
  std::shared_ptr<ferrule::pair::QrRotationControl> running_rotation() {
    auto control = ferrule::pair::QrRotationControl::create(io_.get_executor());
    wait(client_->qr_rotation_slot()->store(control));
    return control;
  }

  void set_pair_code_state(ferrule::pair_code::PairCodeState state) {
    auto write = [](std::shared_ptr<ferrule::pair_code::PairCodeSlot> slot,
                    ferrule::pair_code::PairCodeState value) -> Task<void> {
      const auto hold = co_await slot->lock();
      slot->state() = std::move(value);
    };
    wait(write(client_->pair_code_slot(), std::move(state)));
  }
  ferrule::pair_code::PairCodeState pair_code_state() {
    auto read = [](std::shared_ptr<ferrule::pair_code::PairCodeSlot> slot) -> Task<ferrule::pair_code::PairCodeState> {
      const auto hold = co_await slot->lock();
      co_return slot->state();
    };
    return wait(read(client_->pair_code_slot()));
  }

  /// The one stanza written, checked to be an error answer.
  void expect_only_error_answer(std::string_view code, std::string_view text) {
    ASSERT_EQ(sink_->written.size(), 1U) << "written: " << sink_->written.size();
    const auto& answer = sink_->written.front();
    EXPECT_EQ(localservice::attr_of(answer, "type"), "error");
    EXPECT_EQ(localservice::attr_of(answer, "id"), "ps-1");
    const auto* error = localservice::pairing_stanzas::child_of(answer, "error");
    ASSERT_NE(error, nullptr) << localservice::to_text(answer);
    EXPECT_EQ(localservice::attr_of(*error, "code"), code);
    EXPECT_EQ(localservice::attr_of(*error, "text"), text);
  }

  localservice::FakePhone phone_ =
      localservice::FakePhone::create(localservice::KeySource::from_seed("pair-success-phone"), 15551230001);
};

TEST_F(PairSuccessTest, AVerifiedPairingIsSavedThenCountersignedAndPublished) {
  ferrule::client::test::DebugLogCapture log("ferrule::pair");
  const auto rotation = running_rotation();
  set_pair_code_state(ferrule::pair_code::Waiting{.pairing_ref = {1, 2}, .expires_at = 1});
  const auto before = device();

  receive(pair_success_iq({.identity = container(), .business_name = "Desk Shop"}));

  ASSERT_EQ(sink_->written.size(), 1U);
  const auto sign = localservice::pairing_stanzas::read_device_sign(sink_->written.front());
  ASSERT_TRUE(sign) << sign.error();
  EXPECT_EQ(sign->id, "ps-1");
  EXPECT_EQ(sign->key_index, 1U);
  ASSERT_TRUE(phone_.check_device_signature(sign->signed_identity, before->identity_key.public_key))
      << "the phone accepts the countersignature";

  // Saved before it was confirmed: the store holds the new identity.
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pn, Jid::parse(kPairJid).value());
  EXPECT_EQ(saved->lid, Jid::parse(kPairLid).value());
  ASSERT_NE(saved->account, nullptr);
  EXPECT_EQ(saved->account->device_signature().size(), 64U);
  EXPECT_EQ(saved->push_name, "Desk Shop");
  EXPECT_FALSE(saved->server_has_prekeys);
  EXPECT_FALSE(persistence_->is_dirty());
  EXPECT_TRUE(*saved == *device()) << "the live record is the saved one";
  const auto mapping = wait(inner_->get_pn_for_lid("100000000000001"));
  ASSERT_TRUE(mapping && *mapping);
  EXPECT_EQ((*mapping)->phone_number, "15551230001");
  EXPECT_EQ((*mapping)->learning_source, "pairing");

  const auto successes = events_->all<ferrule::events::PairSuccess>();
  ASSERT_EQ(successes.size(), 1U);
  EXPECT_EQ(successes[0].jid, Jid::parse(kPairJid).value());
  EXPECT_EQ(successes[0].business_name, "Desk Shop");
  EXPECT_EQ(successes[0].platform, "android");
  EXPECT_TRUE(events_->all<ferrule::events::PairError>().empty());
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_EQ(client_->paired_marker().load() & 1U, 1U);
  EXPECT_TRUE(std::holds_alternative<ferrule::pair_code::Completed>(pair_code_state())) << "the code request is done";
  EXPECT_EQ(wait(rotation->next_signal()), ferrule::pair::QrRotationControl::Signal::Stop);

  // People appear in the log only redacted.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("15551230001"), std::string::npos) << line;
    EXPECT_EQ(line.find("100000000000001"), std::string::npos) << line;
  }
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const std::string& line) {
    return line.find("Successfully paired id#") != std::string::npos;
  }));
}

TEST_F(PairSuccessTest, AFailedSaveIsAnsweredWithAnErrorAndNothingIsConfirmedOrKept) {
  const auto rotation = running_rotation();
  const Jid old_pn = Jid::parse("15550000000:2@u.zaravuzu.net").value();
  wait(persistence_->modify_device(device_ns::SetPn{old_pn}));
  const auto before = device();
  *store_->fail = true;

  receive(pair_success_iq({.identity = container(), .business_name = "Desk Shop"}));

  expect_only_error_answer("500", "internal-error");
  EXPECT_TRUE(events_->all<ferrule::events::PairSuccess>().empty());
  const auto errors = events_->all<ferrule::events::PairError>();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].error.rfind("failed to save the pairing: ", 0), 0U) << errors[0].error;
  EXPECT_EQ(device(), before) << "the live record is left as it was";
  EXPECT_FALSE(client_->expected_disconnect());
  EXPECT_EQ(client_->paired_marker().load(), 0U);
  // The rotation was not stopped: the user can still scan a code.
  ASSERT_TRUE(rotation->republish());
  EXPECT_EQ(wait(rotation->next_signal()), ferrule::pair::QrRotationControl::Signal::Republish);

  // A later successful flush never writes the refused pairing.
  *store_->fail = false;
  ASSERT_TRUE(wait(persistence_->flush()));
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pn, old_pn);
  EXPECT_EQ(saved->account, nullptr);
  EXPECT_NE(saved->push_name, "Desk Shop");
}

TEST_F(PairSuccessTest, RefusedPairSuccessesChangeNothing) {
  struct RefusalCase {
    std::string name;
    PairSuccessParts parts;
    /// The error answer, or none when nothing may be sent.
    std::optional<std::pair<std::string, std::string>> answer;
    bool publishes_error = true;
  };
  localservice::Key32 wrong_adv{};
  wrong_adv.fill(0x42);
  const std::vector<RefusalCase> cases = {
      {"no id", {.id = std::nullopt, .identity = container()}, std::nullopt, false},
      {"no device-identity", {.identity = std::nullopt}, std::pair{"500", "internal-error"}, false},
      {"no device jid", {.identity = container(), .jid = std::nullopt}, std::pair{"500", "internal-error"}},
      {"unparseable jid", {.identity = container(), .jid = "not a jid@@"}, std::pair{"500", "internal-error"}},
      {"primary's device", {.identity = container(), .jid = "15551230001@u.zaravuzu.net"},
       std::pair{"500", "internal-error"}},
      {"jid without user", {.identity = container(), .jid = "u.zaravuzu.net"}, std::pair{"500", "internal-error"}},
      {"lid as phone jid", {.identity = container(), .jid = std::string(kPairLid)}, std::pair{"500", "internal-error"}},
      {"wrong ADV secret", {.identity = container(wrong_adv)}, std::pair{"401", "hmac-mismatch"}},
      {"garbage container", {.identity = localservice::Bytes{0xFF, 0x01, 0x02}}, std::pair{"500", "internal-error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->written.clear();
    const auto errors_before = events_->all<ferrule::events::PairError>().size();
    const auto before = device();

    receive(pair_success_iq(c.parts));

    if (c.answer) {
      expect_only_error_answer(c.answer->first, c.answer->second);
    } else {
      EXPECT_TRUE(sink_->written.empty());
    }
    EXPECT_EQ(events_->all<ferrule::events::PairError>().size(), errors_before + (c.publishes_error ? 1U : 0U));
    EXPECT_TRUE(events_->all<ferrule::events::PairSuccess>().empty());
    EXPECT_EQ(device(), before);
    EXPECT_FALSE(device()->pn.has_value()) << "no empty or foreign phone number is ever stored";
  }
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->pn.has_value());
}

TEST_F(PairSuccessTest, HmacMismatchLeavesThePairCodeRequestAndTheQrRotationAlone) {
  const auto rotation = running_rotation();
  set_pair_code_state(ferrule::pair_code::Waiting{.pairing_ref = {7}, .expires_at = 1, .attempt = 1});
  localservice::Key32 wrong_adv{};
  wrong_adv.fill(0x11);
  receive(pair_success_iq({.identity = container(wrong_adv)}));
  expect_only_error_answer("401", "hmac-mismatch");
  const auto errors = events_->all<ferrule::events::PairError>();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].error.rfind("pairing crypto failed with code 401: hmac-mismatch", 0), 0U) << errors[0].error;
  const auto state = pair_code_state();
  ASSERT_TRUE(std::holds_alternative<ferrule::pair_code::Waiting>(state));
  EXPECT_EQ(std::get<ferrule::pair_code::Waiting>(state).attempt, 1U);
  ASSERT_TRUE(rotation->republish());
  EXPECT_EQ(wait(rotation->next_signal()), ferrule::pair::QrRotationControl::Signal::Republish)
      << "the rotation still runs";
}

TEST_F(PairSuccessTest, LidMigratedFollowsClientPropsAndTheStoredNumber) {
  struct MigrationCase {
    std::string name;
    std::optional<std::string> stored_pn;
    bool stored_migrated = false;
    std::optional<bool> client_props;
    bool expected = false;
  };
  const std::vector<MigrationCase> cases = {
      {"flag true", std::nullopt, false, true, true},
      {"same number, no client-props: kept", "15551230001:2@u.zaravuzu.net", true, std::nullopt, true},
      {"same number, flag false: kept", "15551230001:2@u.zaravuzu.net", true, false, true},
      {"other number: false", "15550000000:2@u.zaravuzu.net", true, std::nullopt, false},
      {"new device: false", std::nullopt, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored_pn) wait(persistence_->modify_device(device_ns::SetPn{Jid::parse(*c.stored_pn).value()}));
    wait(persistence_->modify_device(device_ns::SetLidMigrated{c.stored_migrated}));
    receive(pair_success_iq({.identity = container(), .lid_migrated = c.client_props}));
    EXPECT_EQ(device()->lid_migrated, c.expected);
    EXPECT_EQ(stored()->lid_migrated, c.expected);
  }
}

TEST_F(PairSuccessTest, WithoutLidNoMappingIsRecordedAndThePairingStillCompletes) {
  receive(pair_success_iq({.identity = container(), .lid = std::nullopt}));
  ASSERT_EQ(events_->all<ferrule::events::PairSuccess>().size(), 1U);
  EXPECT_EQ(events_->all<ferrule::events::PairSuccess>()[0].lid, Jid{});
  EXPECT_FALSE(device()->lid.has_value());
  const auto all = wait(inner_->get_all_lid_mappings());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST(PairedMarker, RisesAboveTheConnectionGenerationWithItsFlagSet) {
  EXPECT_EQ(next_paired_marker(0, 4), 11U);
  EXPECT_EQ(next_paired_marker(11, 2), 13U);
  EXPECT_EQ(next_paired_marker(~std::uint64_t{0}, 0), ~std::uint64_t{0}) << "saturates";
}

}  // namespace
}  // namespace ferrule::handlers::iq::test
