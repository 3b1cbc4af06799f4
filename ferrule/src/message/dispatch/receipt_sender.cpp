// receipt_sender.cpp - bursts of delivery receipts.
#include "ferrule/src/message/dispatch/receipt_sender.h"

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/dispatch/delivery_receipt_queue.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/receipts/delivery_receipt.h"

namespace ferrule::message::dispatch {

namespace {

using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::socket::EncryptSendErrorKind;
using ferrule::request::ClientError;

std::shared_ptr<spdlog::logger> rs_log() { return ferrule::ferrobase::support::logger_for("Client/Receipt"); }

/// Encrypting and framing failures are worth a line; a transport that is
/// gone is not (the server delivers the messages again).
bool rs_worth_logging(EncryptSendErrorKind kind) {
  return kind == EncryptSendErrorKind::Crypto || kind == EncryptSendErrorKind::Framing ||
         kind == EncryptSendErrorKind::Join;
}

}  // namespace

ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_burst(
    ferrule::client::Client& client, std::span<const SharedBytes> stanzas, std::vector<StanzaSendResult>& results) {
  for (const auto& stanza : stanzas) {
    auto sending = client.send_frame(stanza);
    auto sent = co_await std::move(sending);
    if (sent) {
      results.emplace_back();
      continue;
    }
    if (const auto* failure = sent.error().encrypt_send_error()) {
      results.emplace_back(std::unexpected(*failure));
      continue;
    }
    co_return std::unexpected(std::move(sent).error());
  }
  co_return std::expected<void, ClientError>{};
}

ferrule::ferrobase::support::Task<void> run_delivery_receipt_sender(std::weak_ptr<ferrule::client::Client> weak,
                                                                     std::shared_ptr<DeliveryReceiptQueue> queue) {
  // Made once and reused for every burst.
  std::vector<PendingDeliveryReceipt> burst;
  std::vector<SharedBytes> stanzas;
  std::vector<ferrule::flush_scope::FlushShare> shares;
  std::vector<StanzaSendResult> results;
  burst.reserve(kReceiptBurst);
  stanzas.reserve(kReceiptBurst);
  shares.reserve(kReceiptBurst);
  results.reserve(kReceiptBurst);
  const auto log = rs_log();

  while (true) {
    auto waiting = queue->next();
    auto first = co_await std::move(waiting);
    if (!first) co_return;
    auto client = weak.lock();
    if (!client) co_return;  // the item and its share go with it
    burst.push_back(std::move(*first));
    while (burst.size() < kReceiptBurst) {
      auto more = queue->try_next();
      if (!more) break;
      burst.push_back(std::move(*more));
    }

    for (auto& item : burst) {
      auto bytes = item.info ? ferrule::receipts::build_delivery_receipt(*client, *item.info) : std::nullopt;
      if (bytes) {
        stanzas.push_back(std::move(*bytes));
        shares.push_back(std::move(item.share));
      } else {
        item.share.release();
      }
    }
    burst.clear();

    if (!stanzas.empty()) {
      auto sending = send_burst(*client, stanzas, results);
      const auto sent = co_await std::move(sending);
      if (!sent) {
        if (sent.error().kind() != ClientError::Kind::NotConnected) {
          log->warn("Failed to send delivery receipt burst: {}", sent.error().debug_string());
        }
      } else {
        for (const auto& result : results) {
          if (!result && rs_worth_logging(result.error().kind())) {
            log->warn("Failed to send delivery receipt: {}: {}", result.error().message(),
                      result.error().source_text());
          }
        }
      }
    }
    shares.clear();
    stanzas.clear();
    results.clear();
    client.reset();
  }
}

}  // namespace ferrule::message::dispatch
