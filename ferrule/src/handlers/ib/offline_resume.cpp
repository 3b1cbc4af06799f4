#include "ferrule/src/handlers/ib/offline_resume.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/ib/offline_sync_completion.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::client::Client;
using ferrule::client::ResumeState;
using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kOfflineResumeTarget = "Client/OfflineResume";

/// Whether the resume armed for `generation` still runs on that connection.
bool resume_holds(Client& client, std::uint64_t generation) {
  const auto& resume = client.resume_state();
  return resume.active.load() && resume.generation.load() == generation &&
         client.connection_generation() == generation && !client.offline_sync_done().load();
}

Task<void> wait_stopped(std::shared_ptr<CancelToken> stop) { (void)co_await stop->cancelled(); }

}  // namespace

ferrule::ferrobase::binary::Node offline_batch_node(std::uint32_t count) {
  using ferrule::ferrobase::binary::NodeBuilder;
  return NodeBuilder("ib")
      .children(std::vector<ferrule::ferrobase::binary::Node>{NodeBuilder("offline_batch").attr_u64("count", count).build()})
      .build();
}

Task<void> send_offline_batch(std::shared_ptr<Client> client, std::uint32_t count) {
  const auto sent = co_await client->send_stanza(offline_batch_node(count));
  if (!sent) logger_for(kOfflineResumeTarget)->warn("Failed to send <ib><offline_batch count={}>: {}", count, sent.error().message());
}

Task<void> arm(std::shared_ptr<Client> client, std::uint64_t total) {
  auto& resume = client->resume_state();
  const auto generation = client->connection_generation();
  const bool watched = resume.active.load() && resume.generation.load() == generation;
  resume.generation.store(generation);
  resume.received.store(0);
  resume.may_request.store(true);
  resume.active.store(true);
  logger_for(kOfflineResumeTarget)->info("Resume armed: total={}, requesting first batch of {}", total, kOfflineBatchSize);
  if (!watched) spawn_watchdog(client, generation, kOfflineResumeTimeout);
  co_await send_offline_batch(client, kOfflineBatchSize);
}

void note_offline_stanza(const std::shared_ptr<Client>& client, std::uint64_t remaining) {
  auto& resume = client->resume_state();
  const auto generation = client->connection_generation();
  if (!resume.active.load() || resume.generation.load() != generation) return;
  resume.received.fetch_add(1);
  if (remaining == 0) return;
  bool allowed = true;
  if (!resume.may_request.compare_exchange_strong(allowed, false)) return;
  client->runtime()->spawn(continuation_task(client, generation), "offline resume continuation");
}

Task<void> continuation_task(std::shared_ptr<Client> client, std::uint64_t generation) {
  (void)co_await client->runtime()->sleep(kContinuationDelay);
  if (!resume_holds(*client, generation)) co_return;
  logger_for(kOfflineResumeTarget)->debug("Continuation batch (count={})", kOfflineBatchSize);
  co_await send_offline_batch(client, kOfflineBatchSize);
  auto& resume = client->resume_state();
  if (resume.active.load() && resume.generation.load() == generation) resume.may_request.store(true);
}

void spawn_watchdog(const std::shared_ptr<Client>& client, std::uint64_t generation, std::chrono::nanoseconds period) {
  auto stop = client->connection_stop_signal();
  client->runtime()->spawn(watchdog(client, generation, period, std::move(stop)), "offline resume watchdog");
}

Task<void> watchdog(std::shared_ptr<Client> client, std::uint64_t generation, std::chrono::nanoseconds period,
                    std::shared_ptr<CancelToken> stop) {
  auto& resume = client->resume_state();
  std::uint64_t last = resume.received.load();
  while (true) {
    if (stop) {
      const bool stopped = co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), period, wait_stopped(stop));
      if (stopped) co_return;
    } else {
      (void)co_await client->runtime()->sleep(period);
    }
    if (!resume_holds(*client, generation)) co_return;
    const auto now = resume.received.load();
    if (now != last) {
      last = now;
      continue;
    }
    std::uint64_t expected = last;
    if (!resume.received.compare_exchange_strong(expected, ResumeState::kCompletedByTimeout)) {
      last = expected;  // a stanza was counted just now: another period
      continue;
    }
    const auto processed = client->offline_sync().processed.load();
    logger_for(kOfflineResumeTarget)->warn("No offline stanza for {}; completing the resume by timeout at {} item(s)",
                              ferrule::ferrobase::support::debug_duration(period), processed);
    const auto count = static_cast<std::int32_t>(
        std::min<std::uint64_t>(processed, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
    co_await complete_offline_sync(client, generation, count);
    co_return;
  }
}

}  // namespace ferrule::handlers::ib
