#include "ferrule/src/handlers/ib/offline_resume.h"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kTarget = "Client/OfflineResume";

Task<void> wait_for(std::shared_ptr<Event> event) { (void)co_await event->wait(); }

}  // namespace

OfflineResume::OfflineResume(const asio::any_io_executor& executor)
    : executor_(executor), activity_(std::make_shared<Event>(executor)), completion_(std::make_shared<Event>(executor)) {}

OfflineResume::~OfflineResume() = default;

void OfflineResume::arm(std::uint64_t generation) {
  std::shared_ptr<Event> previous;
  {
    const std::lock_guard hold(lock_);
    generation_ = generation;
    received_ = 0;
    armed_ = true;
    timeout_armed_ = true;
    by_timeout_ = false;
    previous = std::exchange(activity_, std::make_shared<Event>(executor_));
    completion_ = std::make_shared<Event>(executor_);
  }
  previous->fire();  // a time-out task of an earlier resume looks again and ends
}

void OfflineResume::note_stanza() {
  std::shared_ptr<Event> previous;
  {
    const std::lock_guard hold(lock_);
    if (!armed_) return;
    ++received_;
    previous = std::exchange(activity_, std::make_shared<Event>(executor_));
  }
  previous->fire();
}

bool OfflineResume::complete() {
  std::shared_ptr<Event> previous;
  std::shared_ptr<Event> done;
  {
    const std::lock_guard hold(lock_);
    if (!complete_locked(/*by_timeout=*/false)) return false;
    previous = std::exchange(activity_, std::make_shared<Event>(executor_));
    done = completion_;
  }
  previous->fire();
  done->fire();
  return true;
}

bool OfflineResume::complete_locked(bool by_timeout) {
  if (!armed_) return false;
  armed_ = false;
  timeout_armed_ = false;
  by_timeout_ = by_timeout;
  return true;
}

bool OfflineResume::is_armed() const {
  const std::lock_guard hold(lock_);
  return armed_;
}

bool OfflineResume::timeout_armed() const {
  const std::lock_guard hold(lock_);
  return timeout_armed_;
}

std::uint64_t OfflineResume::received() const {
  const std::lock_guard hold(lock_);
  return received_;
}

std::uint64_t OfflineResume::generation() const {
  const std::lock_guard hold(lock_);
  return generation_;
}

bool OfflineResume::completed_by_timeout() const {
  const std::lock_guard hold(lock_);
  return by_timeout_;
}

std::shared_ptr<Event> OfflineResume::completion() const {
  const std::lock_guard hold(lock_);
  return completion_;
}

Task<void> OfflineResume::run_timeout(std::shared_ptr<OfflineResume> self, std::shared_ptr<Client> client,
                                      std::uint64_t generation, std::chrono::nanoseconds limit) {
  while (true) {
    std::shared_ptr<Event> activity;
    {
      const std::lock_guard hold(self->lock_);
      if (!self->armed_ || self->generation_ != generation) co_return;
      activity = self->activity_;
    }
    if (client->connection_generation() != generation) co_return;
    const bool woken = co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), limit, wait_for(activity));
    if (woken) continue;

    std::shared_ptr<Event> done;
    std::uint64_t received = 0;
    {
      const std::lock_guard hold(self->lock_);
      if (!self->armed_ || self->generation_ != generation) co_return;
      if (self->activity_ != activity) continue;  // a stanza came as the time ran out
      if (client->connection_generation() != generation) co_return;
      received = self->received_;
      self->complete_locked(/*by_timeout=*/true);
      self->activity_ = std::make_shared<Event>(self->executor_);
      done = self->completion_;
    }
    logger_for(kTarget)->info("No offline stanza for {}; completing the resume by timeout at {} item(s)",
                              ferrule::ferrobase::support::debug_duration(limit), received);
    done->fire();
    co_return;
  }
}

void arm_offline_timeout(std::shared_ptr<Client> client, std::shared_ptr<OfflineResume> resume,
                         std::chrono::nanoseconds limit) {
  const auto generation = client->connection_generation();
  auto& runtime = *client->runtime();
  runtime.spawn(OfflineResume::run_timeout(std::move(resume), std::move(client), generation, limit), "offline resume timeout");
}

Task<void> request_offline_batch(std::shared_ptr<Client> client, std::uint32_t count) {
  using ferrule::ferrobase::binary::NodeBuilder;
  auto stanza = NodeBuilder("ib")
                    .children(std::vector<ferrule::ferrobase::binary::Node>{
                        NodeBuilder("offline_batch").attr_u64("count", count).build()})
                    .build();
  const auto sent = co_await client->send_stanza(std::move(stanza));
  if (!sent) logger_for(kTarget)->warn("Failed to send <ib><offline_batch count={}>: {}", count, sent.error().message());
}

Task<void> offline_resume_start(std::shared_ptr<Client> client, std::shared_ptr<OfflineResume> resume,
                                std::uint64_t total) {
  resume->arm(client->connection_generation());
  logger_for(kTarget)->info("Resume armed: total={}, requesting first batch of {}", total, kOfflineBatchSize);
  arm_offline_timeout(client, resume, kOfflineResumeTimeout);
  co_await request_offline_batch(client, kOfflineBatchSize);
}

}  // namespace ferrule::handlers::ib
