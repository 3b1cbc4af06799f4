// peer_data_ops.h - the account's own fake phone answering the client's
// peer data operations: it reads the peer messages a linked client sends
// it (category "peer", one pairwise <enc> for the phone), records each
// request, and answers a placeholder resend request with the messages it
// was told to hold, encrypted back to the asking device.
//
//   auto phone_ops = std::make_shared<PhoneDataOps>(directory, service->journal());
//   phone_ops->hold(key_id, message_record);          // what the phone sends back for that id
//   install_phone_data_ops(*service, phone_ops);      // after install_peer_rules: its rule wins
//
// Each read request is journalled as PeerRead ("<phone> read peer <enc
// type> from <client>: peer data operation <type>"); what the phone cannot
// read as PeerRefused.
#ifndef TESTKIT_LOCALSERVICE_PEER_DATA_OPS_H
#define TESTKIT_LOCALSERVICE_PEER_DATA_OPS_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/stanza_script.h"

namespace testkit::localservice {

class LocalService;

/// One peer data operation request the phone read.
struct PhoneRequest {
  std::string message_id;
  /// The stanza's attributes as written.
  std::optional<std::string> category;
  std::optional<std::string> push_priority;
  std::optional<std::string> privacy_sensitive;
  /// "msg" or "pkmsg", and whether a <device-identity> came with it.
  std::string enc_type;
  bool device_identity = false;
  ferrule::ferroschema::PeerDataOperationRequestMessage request;
};

class PhoneDataOps {
 public:
  PhoneDataOps(std::shared_ptr<PeerDirectory> directory, Journal& journal);

  /// Whether `stanza` is a peer message to the primary of a directory account.
  [[nodiscard]] bool is_for_phone(const Node& stanza) const;
  /// Reads one peer message and answers it: the service's ack, then the
  /// phone's answer to a placeholder resend request of messages it holds.
  [[nodiscard]] std::vector<Node> on_peer_message(const Node& stanza, const ReplyContext& context);

  /// The message the phone sends back when asked for `message_id` (the
  /// record's key names its chat, sender and id).
  void hold(std::string message_id, ferrule::ferroschema::WebMessageInfo record);
  /// Stop answering placeholder resend requests (they are still read).
  void set_silent(bool silent);
  /// The requests read so far, in order.
  [[nodiscard]] std::vector<PhoneRequest> requests() const;

 private:
  std::shared_ptr<PeerDirectory> directory_;
  Journal* journal_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> held_;  // id -> encoded WebMessageInfo
  std::vector<PhoneRequest> requests_;
  bool silent_ = false;
  std::uint64_t answers_ = 0;
};

/// Installs the phone's rule for peer messages to a directory account's
/// primary. Install it after install_peer_rules (the newest rule answers).
void install_phone_data_ops(LocalService& service, std::shared_ptr<PhoneDataOps> ops);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_DATA_OPS_H
