// plaintext_fixture.h - the own-account client fixture with the plaintext
// handling's steps replaced by recorders: dispatch (answering a chosen
// outcome), replay, delivery receipt, key share and the raw-plaintext
// observer.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_TESTS_PLAINTEXT_FIXTURE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_TESTS_PLAINTEXT_FIXTURE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/message/receive/plaintext/plaintext_handling.h"
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"
#include "ferrule/src/message/special/tests/own_account_fixture.h"

namespace ferrule::message::receive::plaintext::test {

using ferrule::ferroschema::Message;
using ferrule::message::special::test::oa_info;
using ferrule::message::special::test::oa_jid;

/// A durability hook that keeps nothing: its presence puts the
/// pending-inbound buffer in use.
class PfNullHook final : public ferrule::client::builder::InboundDurabilityHook {
 public:
  ferrule::ferrobase::support::Task<std::expected<void, std::string>> commit(std::shared_ptr<ferrule::client::Client>,
                                                                             const InboundBatch&) override {
    co_return std::expected<void, std::string>{};
  }
};

/// `message` encoded with `pad` bytes of value `pad` after it.
inline std::vector<std::uint8_t> pf_padded(const Message& message, std::uint8_t pad = 5) {
  const auto encoded = ferrule::ferroschema::encode_message(message);
  std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
  bytes.insert(bytes.end(), pad, pad);
  return bytes;
}

struct PfDispatched {
  Message message;
  std::optional<Message> replacement;
  InfoPtr info;
  bool want_barrier = false;
};

struct PfKeyShare {
  ferrule::message::special::PendingKeyRequest request;
  BatchState barrier;
};

class PlaintextFixture : public ferrule::message::special::test::OwnAccountFixture {
 protected:
  void SetUp() override {
    OwnAccountFixture::SetUp();
    PlaintextOptions options;
    options.resend_memory = resend_options;
    options.raw_plaintext_observer = [this](const RawPlaintext& raw) { raw_seen.push_back(raw); };
    options.dispatch = [this](ClientPtr, Message message, std::optional<Message> replacement, InfoPtr info,
                              bool want_barrier) -> Task<DispatchOutcome> {
      dispatched.push_back({std::move(message), std::move(replacement), std::move(info), want_barrier});
      co_return next_outcome;
    };
    options.replay = [this](ClientPtr, InfoPtr info) -> Task<bool> {
      replayed.push_back(info->id);
      co_return replay_result;
    };
    options.queue_delivery_receipt = [this](ClientPtr, InfoPtr info) { receipts.push_back(info->id); };
    options.spawn_key_share = [this](ClientPtr, ferrule::message::special::PendingKeyRequest request,
                                     BatchState barrier) { key_shares.push_back({std::move(request), barrier}); };
    services = PlaintextServices::install(client_, std::move(options));
  }

  std::expected<PlaintextOutcome, PlaintextError> handle(const Message& message, InfoPtr info,
                                                         std::uint8_t pad = 5) {
    DecryptedChild child;
    child.plaintext = pf_padded(message, pad);
    child.enc_type = "msg";
    child.info = std::move(info);
    child.position = 2;
    child.state = "s";
    return run(handle_decrypted_plaintext(client_, std::move(child)));
  }

  DedupOptions resend_options;
  std::shared_ptr<PlaintextServices> services;
  std::vector<RawPlaintext> raw_seen;
  std::vector<PfDispatched> dispatched;
  std::vector<std::string> replayed;
  std::vector<std::string> receipts;
  std::vector<PfKeyShare> key_shares;
  DispatchOutcome next_outcome = DispatchOutcome::durable();
  bool replay_result = false;
};

}  // namespace ferrule::message::receive::plaintext::test

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_TESTS_PLAINTEXT_FIXTURE_H
