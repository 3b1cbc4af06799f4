#include "testkit/localservice/pairing_rules.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <utility>

#include "ferrule/ferroschema/src/device_identity.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/qr_text.h"
#include "testkit/localservice/stanzas.h"

namespace testkit::localservice {

using ferrule::ferrobase::support::Clock;

namespace detail {

/// A pair-device sent to a registering connection.
struct QrIssue {
  std::uint64_t connection = 0;
  std::string request_id;
  std::vector<std::string> refs;
  Clock::TimePoint issued{};
  Key32 noise_key{};
  /// The identity key of the registration payload (may be empty).
  Bytes registration_identity;
};

/// A companion_hello the service answered with a pairing ref.
struct CodeRequest {
  std::uint64_t connection = 0;
  Bytes pairing_ref;
  Bytes wrapped_companion_ephemeral;
  Clock::TimePoint issued{};
  Bytes registration_identity;
  bool code_entered = false;
};

/// A pair-success waiting for the companion's pair-device-sign.
struct PendingSuccess {
  std::string request_id;
  std::uint64_t connection = 0;
  std::uint32_t device = 0;
  std::uint32_t key_index = 0;
  Key32 companion_identity{};
  Key32 noise_key{};
  /// The account's part of the identity as issued: what must come back.
  std::string details;
  std::string account_signature;
};

struct PairingState {
  PairingState(FakePhone fake_phone, PairingOptions pairing_options, const Clock& service_clock, Journal& journal_ref)
      : phone(std::move(fake_phone)),
        options(std::move(pairing_options)),
        clock(&service_clock),
        journal(&journal_ref),
        next_device(options.first_device) {}

  FakePhone phone;
  PairingOptions options;
  const Clock* clock;
  Journal* journal;
  std::uint64_t next_request = 1;
  std::uint32_t next_device;
  // Each list keeps the newest few entries only: a service left running
  // for people must not grow with every registering connection.
  std::deque<QrIssue> qr_issues;
  std::deque<std::string> awaited_acks;
  std::deque<PendingSuccess> pending;
  std::deque<CodeRequest> code_requests;
  std::vector<PairedDevice> paired;
  std::deque<std::string> failures;
};

}  // namespace detail

namespace {

using detail::PairingState;
namespace ps = pairing_stanzas;

constexpr std::size_t kRemembered = 32;
constexpr std::string_view kCodeAlphabet = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";

template <class T>
void keep_newest(std::deque<T>& list) {
  while (list.size() > kRemembered) list.pop_front();
}

void note_failure(PairingState& state, std::string text) {
  state.failures.push_back(std::move(text));
  keep_newest(state.failures);
}

std::uint64_t unix_now(const PairingState& state) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(state.clock->system_now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string user_server_jid(std::uint64_t number, std::uint32_t device) {
  return std::to_string(number) + ":" + std::to_string(device) + "@" +
         std::string(ferrule::ferrobase::binary::jid::kUserServer);
}

std::string lid_jid(const PairingState& state, std::uint32_t device) {
  return state.options.lid_user + ":" + std::to_string(device) + "@lid";
}

std::string next_id(PairingState& state, std::string_view what) {
  return std::string(what) + "-" + std::to_string(state.next_request++);
}

/// Whether the registration payload's identity key, when it names one, is
/// `identity` (a 0x05 type byte in front is allowed).
bool same_identity(const Bytes& registration_identity, const Key32& identity) {
  if (registration_identity.empty()) return true;
  ByteView key = registration_identity;
  if (key.size() == 33 && key[0] == 0x05) key = key.subspan(1);
  return key.size() == identity.size() && std::equal(key.begin(), key.end(), identity.begin());
}

/// The references of the service's QR codes: "2@" and 24 hex digits.
std::vector<std::string> make_refs(const PairingState& state, std::uint64_t request) {
  const auto keys = KeySource::random();
  std::vector<std::string> refs;
  for (std::size_t n = 0; n < state.options.ref_count; ++n) {
    const auto secret = keys.secret("ref-" + std::to_string(request) + "-" + std::to_string(n));
    refs.push_back("2@" + to_hex(ByteView(secret).subspan(0, 12)));
  }
  return refs;
}

/// When reference `index` of a pair-device issued at `issued` is on show.
std::pair<Clock::TimePoint, Clock::TimePoint> show_window(Clock::TimePoint issued, std::size_t index) {
  if (index == 0) return {issued, issued + kFirstRefLifetime};
  const auto start = issued + kFirstRefLifetime + kNextRefLifetime * static_cast<int>(index - 1);
  return {start, start + kNextRefLifetime};
}

/// Builds pair-success for a companion and remembers what its answer must
/// carry.
Node make_pair_success(PairingState& state, std::uint64_t connection, const Key32& companion_identity,
                       const Key32& noise_key, const Key32& adv_secret, ScanFault fault) {
  const auto device = state.next_device++;
  const auto time = unix_now(state);
  Key32 wrapping_secret = adv_secret;
  if (fault == ScanFault::WrongAdvSecret) wrapping_secret[0] ^= 0x5A;
  const auto container = state.phone.device_identity_container(
      {.companion_identity_key = companion_identity, .adv_secret = wrapping_secret, .key_index = device,
       .timestamp = time});
  detail::PendingSuccess pending{next_id(state, "pair-success"), connection, device, device, companion_identity,
                                 noise_key, {}, {}};
  // The phone's own container always opens with its own secret.
  if (const auto opened = ferrule::ferroschema::open_pairing_container(container, wrapping_secret)) {
    pending.details = opened->details;
    pending.account_signature = opened->account_signature;
  }
  auto node = ps::pair_success({.id = pending.request_id, .device_identity = container,
                                .device_jid = fault == ScanFault::NoDeviceJid
                                                  ? std::string()
                                                  : user_server_jid(state.options.phone_number, device),
                                .lid_jid = lid_jid(state, device), .platform = state.options.platform,
                                .business_name = state.options.business_name, .unix_time = time});
  state.pending.push_back(std::move(pending));
  keep_newest(state.pending);
  return node;
}

bool is_answer(const Node& node) {
  const auto type = attr_of(node, "type");
  return node.tag.view() == "iq" && (type == "result" || type == "error");
}

bool awaits(const PairingState& state, const std::string& id) {
  return std::ranges::find(state.awaited_acks, id) != state.awaited_acks.end() ||
         std::ranges::any_of(state.pending, [&](const auto& pending) { return pending.request_id == id; });
}

/// The pending pair-success `answer` completes, when its countersigned
/// identity passes every check; otherwise why not.
std::expected<std::deque<detail::PendingSuccess>::iterator, std::string> check_device_sign(PairingState& state,
                                                                                        const Node& answer) {
  ORVO_TRY(sign, ps::read_device_sign(answer));
  const auto pending = std::ranges::find_if(state.pending, [&](const auto& p) { return p.request_id == sign.id; });
  if (pending == state.pending.end()) {
    return std::unexpected("pair-device-sign answers id \"" + sign.id + "\", which is no pair-success awaiting an answer");
  }
  if (sign.key_index != pending->key_index) {
    return std::unexpected("pair-device-sign names key-index " + std::to_string(sign.key_index) +
                           ", the pair-success gave " + std::to_string(pending->key_index));
  }
  ORVO_TRY_VOID_MAP(state.phone.check_device_signature(sign.signed_identity, pending->companion_identity),
                    [](const PhoneError& error) { return "pair-device-sign: " + error.message(); });
  const auto account_key = state.phone.account_identity_key();
  const auto peer = ferrule::ferroschema::check_peer_identity(sign.signed_identity, account_key);
  if (!peer || peer->details != pending->details || peer->account_signature != pending->account_signature) {
    return std::unexpected(std::string("pair-device-sign: the account's part of the identity was changed"));
  }
  return pending;
}

/// Records a refusal of the trigger in the journal; the script then drops
/// the connection.
Responder refusal(std::shared_ptr<PairingState> state,
                  std::function<std::string(PairingState&, const Node&)> reason) {
  return [state = std::move(state), reason = std::move(reason)](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    state->journal->record(context.connection, EntryKind::Refused, reason(*state, *context.trigger));
    return {};
  };
}

std::vector<Node> answer_companion_hello(PairingState& state, const ReplyContext& context) {
  const auto& request = *context.trigger;
  auto hello = ps::read_companion_hello(request);
  if (!hello) {
    note_failure(state, "companion_hello refused: " + hello.error());
    return {stanzas::error_for(request, 400, "bad-request")};
  }
  if (hello->phone_number != state.options.phone_number) {
    note_failure(state, "companion_hello names the unknown account " + std::to_string(hello->phone_number));
    return {stanzas::error_for(request, 404, "item-not-found")};
  }
  // The server auth key is the key the companion's connection uses; a
  // request naming another one is not the companion's own.
  if (context.login == nullptr || hello->server_auth_key != context.login->noise_key) {
    note_failure(state, "companion_hello names a server auth key other than its connection's noise key");
    return {stanzas::error_for(request, 400, "bad-request")};
  }
  detail::CodeRequest code;
  code.connection = context.connection;
  const auto ref_secret = KeySource::random().secret("pairing-ref");
  const auto ref_text = "code-" + std::to_string(state.next_request++) + "-" + to_hex(ByteView(ref_secret).subspan(0, 8));
  code.pairing_ref.assign(ref_text.begin(), ref_text.end());
  code.wrapped_companion_ephemeral = hello->wrapped_companion_ephemeral;
  code.issued = state.clock->now();
  code.registration_identity = context.login->identity_key;
  auto answer = ps::companion_hello_result(request, code.pairing_ref);
  state.code_requests.push_back(std::move(code));
  keep_newest(state.code_requests);
  return {std::move(answer)};
}

std::vector<Node> answer_companion_finish(PairingState& state, const ReplyContext& context) {
  const auto& request = *context.trigger;
  auto finish = ps::read_companion_finish(request);
  if (!finish) {
    note_failure(state, "companion_finish refused: " + finish.error());
    return {stanzas::error_for(request, 400, "bad-request")};
  }
  const auto code = std::ranges::find_if(state.code_requests, [&](const auto& c) {
    return c.pairing_ref == finish->pairing_ref && c.connection == context.connection;
  });
  if (finish->phone_number != state.options.phone_number || code == state.code_requests.end()) {
    note_failure(state, "companion_finish names no code request of this connection");
    return {stanzas::error_for(request, 404, "item-not-found")};
  }
  if (!code->code_entered) {
    note_failure(state, "companion_finish came before the code was entered on the phone");
    return {stanzas::error_for(request, 400, "bad-request")};
  }
  std::vector<Node> answers{stanzas::result_for(request)};
  // A real phone learns of a bad bundle only here; the companion hears
  // nothing more and its code runs out.
  const auto opened = state.phone.open_key_bundle(finish->wrapped_key_bundle);
  if (!opened) {
    note_failure(state, "companion_finish: " + opened.error().message());
    return answers;
  }
  if (opened->companion_identity_key != finish->companion_identity_key ||
      !same_identity(code->registration_identity, opened->companion_identity_key)) {
    note_failure(state, "companion_finish: the bundle names another companion identity key");
    return answers;
  }
  const auto noise_key = context.login != nullptr ? context.login->noise_key : Key32{};
  answers.push_back(make_pair_success(state, context.connection, opened->companion_identity_key, noise_key,
                                      opened->adv_secret, ScanFault::None));
  state.code_requests.erase(code);
  return answers;
}

}  // namespace

PairingPhone::PairingPhone(const KeySource& keys, PairingOptions options, const Clock& clock, Journal& journal)
    : state_(std::make_shared<PairingState>(FakePhone::create(keys, options.phone_number), std::move(options), clock,
                                            journal)) {}

void PairingPhone::install(RuleBook& rules) const {
  const auto state = state_;
  // Oldest first: the newest matching rule fires, so the checks that let a
  // stanza through come after the refusals that catch the rest.
  rules.when(Match::tag("iq")
                 .where("an answer (result or error)", is_answer)
                 .where("to no request awaiting an answer",
                        [state](const Node& node) { return !awaits(*state, attr_of(node, "id").value_or("")); }),
             Script()
                 .reply(refusal(state,
                                [](PairingState&, const Node& node) {
                                  return "an iq " + attr_of(node, "type").value_or("") + " answers id \"" +
                                         attr_of(node, "id").value_or("") +
                                         "\", which is no request of the service awaiting an answer";
                                }))
                 .drop());
  const auto device_sign = Match::tag("iq").child(Match::tag("pair-device-sign"));
  rules.when(device_sign, Script()
                              .reply(refusal(state,
                                             [](PairingState& s, const Node& node) {
                                               const auto checked = check_device_sign(s, node);
                                               return checked ? std::string("pair-device-sign refused")
                                                              : checked.error();
                                             }))
                              .drop());
  rules.when(device_sign.where("countersigned as the pending pair-success asks",
                               [state](const Node& node) { return check_device_sign(*state, node).has_value(); }),
             Script()
                 .reply([state](const ReplyContext& context) -> std::vector<Node> {
                   const auto pending = check_device_sign(*state, *context.trigger);
                   if (!pending) return {};
                   const auto sign = pairing_stanzas::read_device_sign(*context.trigger);
                   state->paired.push_back(PairedDevice{(*pending)->device, (*pending)->key_index,
                                                        (*pending)->noise_key, (*pending)->companion_identity,
                                                        sign ? sign->signed_identity : Bytes{}});
                   state->pending.erase(*pending);
                   // The stream restarts: the companion logs in again as
                   // the linked device.
                   return {stanzas::stream_error("515")};
                 })
                 .close());
  rules.when(Match::iq("error").where("answering a request awaiting an answer",
                                      [state](const Node& node) {
                                        return awaits(*state, attr_of(node, "id").value_or(""));
                                      }),
             Script().reply([state](const ReplyContext& context) -> std::vector<Node> {
               const auto id = attr_of(*context.trigger, "id").value_or("");
               const auto* error = pairing_stanzas::child_of(*context.trigger, "error");
               note_failure(*state, "the companion answered " + id + " with the error " +
                                        (error != nullptr ? to_text(*error) : std::string("(none)")));
               std::erase(state->awaited_acks, id);
               std::erase_if(state->pending, [&](const auto& pending) { return pending.request_id == id; });
               return {};
             }));
  rules.when(Match::iq("result")
                 .where("acknowledging a pair-device",
                        [state](const Node& node) {
                          return std::ranges::find(state->awaited_acks, attr_of(node, "id").value_or("")) !=
                                 state->awaited_acks.end();
                        })
                 .where("with no content", [](const Node& node) { return !node.content; }),
             Script().reply([state](const ReplyContext& context) -> std::vector<Node> {
               std::erase(state->awaited_acks, attr_of(*context.trigger, "id").value_or(""));
               return {};
             }));
  rules.when(Match::tag("iq").child(Match::tag("link_code_companion_reg").attr("stage", "companion_hello")),
             Script().reply([state](const ReplyContext& context) -> std::vector<Node> {
               if (context.trigger == nullptr) return {};
               return answer_companion_hello(*state, context);
             }));
  rules.when(Match::tag("iq").child(Match::tag("link_code_companion_reg").attr("stage", "companion_finish")),
             Script().reply([state](const ReplyContext& context) -> std::vector<Node> {
               if (context.trigger == nullptr) return {};
               return answer_companion_finish(*state, context);
             }));
}

Responder PairingPhone::login_responder(Responder others) const {
  return [state = state_, others = std::move(others)](const ReplyContext& context) -> std::vector<Node> {
    if (context.login == nullptr) return others ? others(context) : std::vector<Node>{};
    const auto& login = *context.login;
    if (login.is_registration) {
      const auto request = state->next_request++;
      detail::QrIssue issue{context.connection, "pair-device-" + std::to_string(request), make_refs(*state, request),
                            state->clock->now(), login.noise_key, login.identity_key};
      auto node = pairing_stanzas::pair_device(issue.request_id, issue.refs);
      state->awaited_acks.push_back(issue.request_id);
      keep_newest(state->awaited_acks);
      state->qr_issues.push_back(std::move(issue));
      keep_newest(state->qr_issues);
      return {std::move(node)};
    }
    const auto paired = std::ranges::find_if(state->paired, [&](const PairedDevice& device) {
      return login.phone_number == state->options.phone_number && device.device == login.device;
    });
    if (paired == state->paired.end()) return others ? others(context) : std::vector<Node>{};
    // A linked device logs in with the noise key it showed in its QR code
    // (or its code request's connection); any other key is an impostor.
    if (paired->noise_key != login.noise_key) return {stanzas::failure("401")};
    return {stanzas::success(lid_jid(*state, paired->device), unix_now(*state))};
  };
}

std::expected<Script, PhoneError> PairingPhone::scan(std::string_view qr_text, ScanFault fault) {
  auto& state = *state_;
  const auto qr = parse_qr_text(qr_text);
  if (!qr) return refuse(qr.error().message());
  const auto now = state.clock->now();
  for (auto issue = state.qr_issues.rbegin(); issue != state.qr_issues.rend(); ++issue) {
    const auto ref = std::ranges::find(issue->refs, qr->ref);
    if (ref == issue->refs.end()) continue;
    const auto [from, until] = show_window(issue->issued, static_cast<std::size_t>(ref - issue->refs.begin()));
    if (now < from) return refuse("the QR code's reference is not on show yet");
    if (now >= until) return refuse("the QR code has expired");
    if (qr->noise_key != issue->noise_key) {
      return refuse("the QR code names a noise key other than its connection's");
    }
    if (!same_identity(issue->registration_identity, qr->identity_key)) {
      return refuse("the QR code names an identity key other than its registration's");
    }
    return Script().reply([state = state_, connection = issue->connection, qr = *qr,
                           fault](const ReplyContext& context) -> std::vector<Node> {
      if (context.connection != connection) {
        note_failure(*state, "the companion that showed the QR code is no longer connected");
        return {};
      }
      return {make_pair_success(*state, connection, qr.identity_key, qr.noise_key, qr.adv_secret, fault)};
    });
  }
  return refuse("the QR code's reference is not one the service handed out");
}

std::expected<Script, PhoneError> PairingPhone::enter_code(std::string_view code) {
  auto& state = *state_;
  std::string typed(code);
  for (auto& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (typed.size() != 8 || typed.find_first_not_of(kCodeAlphabet) != std::string::npos) {
    return refuse("\"" + std::string(code) + "\" is not a pairing code");
  }
  if (state.code_requests.empty()) return refuse("no companion asked for a code");
  auto& request = state.code_requests.back();
  if (state.clock->now() > request.issued + kPairCodeLifetime) return refuse("the code has expired");
  ORVO_TRY(hello, state.phone.accept_code(request.wrapped_companion_ephemeral, typed));
  request.code_entered = true;
  auto notification = pairing_stanzas::primary_hello(next_id(state, "primary-hello"), request.pairing_ref,
                                                     hello.wrapped_primary_ephemeral, hello.primary_identity_key,
                                                     unix_now(state));
  return Script().reply([state = state_, connection = request.connection,
                         notification = std::move(notification)](const ReplyContext& context) -> std::vector<Node> {
    if (context.connection != connection) {
      note_failure(*state, "the companion that asked for the code is no longer connected");
      return {};
    }
    return {notification};
  });
}

std::vector<PairedDevice> PairingPhone::paired_devices() const {
  return state_->paired;
}

std::vector<std::string> PairingPhone::failures() const {
  return {state_->failures.begin(), state_->failures.end()};
}

std::vector<std::string> PairingPhone::current_refs() const {
  if (state_->qr_issues.empty()) return {};
  return state_->qr_issues.back().refs;
}

const FakePhone& PairingPhone::fake_phone() const {
  return state_->phone;
}

}  // namespace testkit::localservice
