// ack_sender.h - transport acks sent in the background, without holding up
// the receive path, and never more of them in flight than a fixed number.
//
//   co_await client->send_ack_for(stanza);          // the stanza router (starts the sender)
//   auto acks = AckSender::create(client);
//   co_await acks->submit_frame(encoded_ack);       // the receive pipeline
//
// Each ack runs as its own task holding a share of the client's flush
// scope, so a flush waits for the acks in flight; once the scope is closed
// new acks are dropped. The number of tasks is bounded: when it is reached,
// submit waits for one to finish (the reader stops reading and the server
// slows down) instead of piling up a queue that the network could feed
// without end. The sender holds the client only weakly, so the client is
// never kept alive by its own acks; an ack of a client that is gone, or of
// a connection that is down or being ended on purpose, is dropped.
#ifndef FERRULE_SRC_CLIENT_TRANSPORT_ACK_ACK_SENDER_H
#define FERRULE_SRC_CLIENT_TRANSPORT_ACK_ACK_SENDER_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::flush_scope {
class FlushShare;
}  // namespace ferrule::flush_scope
namespace ferrule::ferrobase::support {
class AsyncSemaphore;
}  // namespace ferrule::ferrobase::support

namespace ferrule::client::transport_ack {

using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::Task;

/// Acks in flight at most, by default.
inline constexpr std::size_t kDefaultMaxInFlight = 256;

/// Sends a pre-encoded ack frame; a failure that does not just say the
/// connection is gone warns "Failed to send node transport ack: {}"
/// (target ferrule::client::node_io). `hold` is released last.
[[nodiscard]] Task<void> send_ack_frame_task(std::shared_ptr<Client> client, SharedBytes frame,
                                             ferrule::flush_scope::FlushShare hold);
/// Sends the ack answering `stanza`: dropped while the client ends the
/// connection itself or has none; otherwise built with the sender-participant
/// rule on ("Failed to encode ack: {}" and dropped when it cannot be) and
/// written ("Failed to send ack: {}" unless the connection is just gone).
/// `hold` is released last.
[[nodiscard]] Task<void> send_queued_ack_task(std::shared_ptr<Client> client, NodePtr stanza,
                                              ferrule::flush_scope::FlushShare hold);

/// The bounded starter of the ack tasks of one client.
class AckSender : public std::enable_shared_from_this<AckSender> {
 public:
  [[nodiscard]] static std::shared_ptr<AckSender> create(const std::shared_ptr<Client>& client,
                                                         std::size_t max_in_flight = kDefaultMaxInFlight);
  AckSender(const AckSender&) = delete;
  AckSender& operator=(const AckSender&) = delete;
  ~AckSender();

  /// Starts send_ack_frame_task once a slot is free (waits for one when all
  /// are taken). False, after warning "Transport ack not sent: the client
  /// is disconnecting" (debug when the disconnect is expected), when the
  /// client's flush scope is closed; false without a line when the client
  /// is gone.
  [[nodiscard]] Task<bool> submit_frame(SharedBytes frame);
  /// The same for send_queued_ack_task.
  [[nodiscard]] Task<bool> submit_stanza(NodePtr stanza);

  /// Ack tasks running now.
  [[nodiscard]] std::size_t in_flight() const;
  /// Submitters waiting for a slot now.
  [[nodiscard]] std::size_t waiting() const;

 private:
  /// A free slot and a share of the flush scope: what an ack task needs.
  struct Admission;

  AckSender(const std::shared_ptr<Client>& client, std::size_t max_in_flight);
  /// Waits for a slot and takes a share; none (after refuse()) when the
  /// client is disconnecting or gone.
  [[nodiscard]] Task<std::optional<Admission>> admit();
  static void refuse(const Client& client);

  std::weak_ptr<Client> client_;
  std::size_t max_in_flight_;
  std::shared_ptr<ferrule::ferrobase::support::AsyncSemaphore> slots_;
};

}  // namespace ferrule::client::transport_ack

#endif  // FERRULE_SRC_CLIENT_TRANSPORT_ACK_ACK_SENDER_H
