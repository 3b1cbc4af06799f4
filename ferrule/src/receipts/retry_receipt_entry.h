// retry_receipt_entry.h - where a received retry receipt (a peer asking
// this client to send a message again) enters the client.
//
//   // the receipt handler, for <receipt type="retry">:
//   co_await receipts::RetryReceiptEntry::of(client)->submit(client, stanza);
//   // the send pipeline, once, while the client is assembled:
//   receipts::RetryReceiptEntry::of(client)->set_handler(handle_retry_receipt);
//
// Answering a retry receipt (re-encrypting and resending the message it
// names) belongs to the send pipeline; it plugs in here as the handler. Each
// receipt is handled by its own task, and no more than a fixed number of
// them run at once: when all slots are taken, submit waits for one (the
// stanza reader waits with it, so the server slows down) instead of piling
// up tasks that the network could feed without end. A task holds the client
// strongly only while it runs. Without a handler a receipt is logged at
// debug and dropped. A failing handler warns "Failed to handle retry
// receipt for {}: {}" (target ferrule::receipt).
#ifndef FERRULE_SRC_RECEIPTS_RETRY_RECEIPT_ENTRY_H
#define FERRULE_SRC_RECEIPTS_RETRY_RECEIPT_ENTRY_H

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferrobase::support {
class AsyncSemaphore;
}  // namespace ferrule::ferrobase::support

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Node;

/// A received <receipt type="retry"> stanza, shared.
using RetryReceiptStanza = std::shared_ptr<const Node>;

/// Answers one retry receipt; the error's text is logged by the entry.
using RetryReceiptHandler = std::function<ferrule::ferrobase::support::Task<std::expected<void, std::string>>(
    std::shared_ptr<ferrule::client::Client> client, RetryReceiptStanza receipt)>;

/// Retry-receipt tasks running at once at most, by default.
inline constexpr std::size_t kDefaultRetryReceiptTasks = 16;

/// The retry-receipt entry of one client.
class RetryReceiptEntry : public std::enable_shared_from_this<RetryReceiptEntry> {
 public:
  /// A stand-alone entry (tests); clients use of().
  [[nodiscard]] static std::shared_ptr<RetryReceiptEntry> create(std::size_t max_tasks = kDefaultRetryReceiptTasks);
  /// The client's entry, made and installed on first use.
  [[nodiscard]] static std::shared_ptr<RetryReceiptEntry> of(const std::shared_ptr<ferrule::client::Client>& client);
  ~RetryReceiptEntry();
  RetryReceiptEntry(const RetryReceiptEntry&) = delete;
  RetryReceiptEntry& operator=(const RetryReceiptEntry&) = delete;

  /// Plugs in (replaces) the handler; receipts submitted later use it.
  void set_handler(RetryReceiptHandler handler);
  [[nodiscard]] bool has_handler() const;

  /// Waits for a free slot, then starts run_retry_receipt with the
  /// receipt on the client's runtime and returns true. False when the
  /// receipt was dropped: no handler, or the client is not running.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> submit(std::shared_ptr<ferrule::client::Client> client, RetryReceiptStanza receipt);

  /// Tasks running now, and submitters waiting for a slot now.
  [[nodiscard]] std::size_t in_flight() const;
  [[nodiscard]] std::size_t waiting() const;
  [[nodiscard]] std::size_t max_tasks() const noexcept { return max_tasks_; }

 private:
  explicit RetryReceiptEntry(std::size_t max_tasks);

  std::size_t max_tasks_;
  std::shared_ptr<ferrule::ferrobase::support::AsyncSemaphore> slots_;
  mutable std::mutex mutex_;
  RetryReceiptHandler handler_;
};

/// The task body: awaits `handler` with the receipt and warns "Failed to
/// handle retry receipt for {}: {}" (the receipt's message id, the error)
/// when it fails. Nothing else is done with the result.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_retry_receipt(std::shared_ptr<ferrule::client::Client> client,
                                           RetryReceiptStanza receipt, RetryReceiptHandler handler);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_RETRY_RECEIPT_ENTRY_H
