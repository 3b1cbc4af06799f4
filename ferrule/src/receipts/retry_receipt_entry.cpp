// retry_receipt_entry.cpp - the bounded start of retry-receipt tasks and the
// task body around the plugged-in handler.
#include "ferrule/src/receipts/retry_receipt_entry.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/async_semaphore.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::receipts {

namespace {

namespace support = ferrule::ferrobase::support;
template <class T>
using RetryTask = ferrule::ferrobase::support::Task<T>;

std::shared_ptr<spdlog::logger> rre_log() { return support::logger_for("ferrule::receipt"); }

std::string rre_receipt_id(const Node& receipt) {
  const auto id = receipt.attr_str("id");
  return id ? id->str() : std::string();
}

/// run_retry_receipt holding its slot until the handler is done.
RetryTask<void> rre_run_in_slot(std::shared_ptr<ferrule::client::Client> client, RetryReceiptStanza receipt,
                       RetryReceiptHandler handler, support::AsyncHold slot) {
  auto running = run_retry_receipt(std::move(client), std::move(receipt), std::move(handler));
  co_await std::move(running);
  slot.release();
}

}  // namespace

RetryReceiptEntry::RetryReceiptEntry(std::size_t max_tasks)
    : max_tasks_(max_tasks == 0 ? 1 : max_tasks), slots_(support::AsyncSemaphore::create(max_tasks_)) {}

RetryReceiptEntry::~RetryReceiptEntry() { slots_->close(); }

std::shared_ptr<RetryReceiptEntry> RetryReceiptEntry::create(std::size_t max_tasks) {
  return std::shared_ptr<RetryReceiptEntry>(new RetryReceiptEntry(max_tasks));
}

std::shared_ptr<RetryReceiptEntry> RetryReceiptEntry::of(const std::shared_ptr<ferrule::client::Client>& client) {
  if (!client) return nullptr;
  if (auto installed = client->retry_receipt_entry()) return installed;
  return client->install_retry_receipt_entry(create());
}

void RetryReceiptEntry::set_handler(RetryReceiptHandler handler) {
  const std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool RetryReceiptEntry::has_handler() const {
  const std::lock_guard lock(mutex_);
  return static_cast<bool>(handler_);
}

std::size_t RetryReceiptEntry::in_flight() const { return max_tasks_ - slots_->available(); }

std::size_t RetryReceiptEntry::waiting() const { return slots_->waiting(); }

RetryTask<bool> RetryReceiptEntry::submit(std::shared_ptr<ferrule::client::Client> client, RetryReceiptStanza receipt) {
  if (!client || !receipt) co_return false;
  RetryReceiptHandler handler;
  {
    const std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) {
    rre_log()->debug("No retry-receipt handler installed; dropping the retry receipt for {}", rre_receipt_id(*receipt));
    co_return false;
  }
  const auto self = shared_from_this();
  auto acquiring = slots_->acquire();
  auto slot = co_await std::move(acquiring);
  if (!slot || !client->is_running()) co_return false;
  const auto runtime = client->runtime();
  runtime->spawn(rre_run_in_slot(std::move(client), std::move(receipt), std::move(handler), std::move(*slot)),
                 "retry receipt");
  co_return true;
}

RetryTask<void> run_retry_receipt(std::shared_ptr<ferrule::client::Client> client, RetryReceiptStanza receipt,
                             RetryReceiptHandler handler) {
  if (!client || !receipt || !handler) co_return;
  auto handling = handler(client, receipt);
  const auto handled = co_await std::move(handling);
  if (!handled) rre_log()->warn("Failed to handle retry receipt for {}: {}", rre_receipt_id(*receipt), handled.error());
}

}  // namespace ferrule::receipts
