#include "ferrule/src/handlers/message/message_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/receive/classify/classify_message_stanza.h"
#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"

namespace ferrule::handlers::message {

namespace {

using ferrule::ferrobase::support::AsyncMutex;
namespace classify = ferrule::message::receive::classify;

constexpr std::string_view kQueueTarget = "MessageQueue";

std::shared_ptr<const classify::ClassifyHooks> hooks_with_defaults(
    std::shared_ptr<const classify::ClassifyHooks> given) {
  if (given) return given;
  auto hooks = classify::default_classify_hooks();
  hooks->dispatch_undecryptable_once = [](ClientPtr client, classify::InfoPtr info, bool loud) -> Task<bool> {
    auto dispatching = ferrule::message::receive::decrypt::dispatch_undecryptable_once(client, std::move(info), loud);
    co_return co_await std::move(dispatching);
  };
  return hooks;
}

}  // namespace

// [SECTION] live-worker places

LiveSlot& LiveSlot::operator=(LiveSlot&& other) noexcept {
  if (this != &other) {
    if (state_) state_->live_.fetch_sub(1);
    state_ = std::move(other.state_);
  }
  return *this;
}

LiveSlot::~LiveSlot() {
  if (state_) state_->live_.fetch_sub(1);
}

IntakeState::IntakeState(IntakeOptions options)
    : options_(std::move(options)),
      fallback_queues_(ferrule::cache::coordination_cache_options<std::shared_ptr<ferrule::cache::ChatQueue>>(
          ferrule::cache::kDefaultChatQueueCapacity)) {
  if (options_.step) {
    step_ = options_.step;
  } else {
    auto hooks = hooks_with_defaults(options_.classify_hooks);
    step_ = [hooks](ClientPtr client, NodePtr stanza, std::uint64_t generation) {
      return classify_and_decrypt(std::move(client), std::move(stanza), generation, hooks);
    };
  }
}

std::optional<LiveSlot> IntakeState::try_reserve(std::size_t limit) {
  auto current = live_.load();
  do {
    if (current >= limit) return std::nullopt;
  } while (!live_.compare_exchange_weak(current, current + 1));
  return LiveSlot(shared_from_this());
}

// [SECTION] the queue and its worker

std::shared_ptr<ferrule::cache::ChatQueue> MessageQueue::open(const ClientPtr& client,
                                                              const std::shared_ptr<IntakeState>& state,
                                                              std::shared_ptr<AsyncMutex> enqueue_lock,
                                                              std::shared_ptr<AsyncMutex> worker_lock, LiveSlot slot) {
  auto record = std::make_shared<ferrule::cache::ChatQueue>();
  record->queue.enqueue_lock = std::move(enqueue_lock);
  record->queue.worker_lock = std::move(worker_lock);
  record->queue.channel =
      std::make_shared<StanzaChannel>(client->runtime()->executor(), state->options().chat_queue_depth);
  record->queue.generation = client->connection_generation();
  client->runtime()->spawn(run_queue_worker(client, state, record, record->queue.generation, std::move(slot)),
                           "message queue worker");
  return record;
}

Task<void> run_queue_worker(std::weak_ptr<ferrule::client::Client> weak, std::shared_ptr<IntakeState> state,
                            std::shared_ptr<ferrule::cache::ChatQueue> record, std::uint64_t generation,
                            LiveSlot slot) {
  const auto log = ferrule::ferrobase::support::logger_for(kQueueTarget);
  const auto channel = record->queue.channel;
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime;
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock;
  if (auto client = weak.lock()) {
    runtime = client->runtime();
    clock = client->clock();
  }
  if (!runtime) {
    channel->close();
    co_return;
  }
  // The worker before this one (same chat, same lock) must have ended.
  auto worker_lock = record->queue.worker_lock;
  auto held = co_await worker_lock->lock();

  bool idle_closed = false;
  for (;;) {
    auto item = channel->try_receive();
    if (!item) {
      if (idle_closed || channel->is_closed()) break;
      auto timed =
          ferrule::ferrobase::runtime::with_timeout(runtime, state->options().idle_limit, channel->wait_ready());
      const auto waited = co_await std::move(timed);
      if (!waited) {
        // Idle: refuse new items (the next enqueue replaces this queue),
        // then finish whatever raced in before the close.
        channel->close();
        idle_closed = true;
      }
      continue;
    }
    auto client = weak.lock();
    if (!client) break;
    if (client->connection_generation() != generation) {
      log->debug("Stale worker exiting; remaining messages will be redelivered by server");
      break;
    }
    const auto started = clock->now();
    auto stepping = state->step()(client, std::move(item->stanza), generation);
    co_await std::move(stepping);
    // Whole milliseconds, a clock that went back counting as none.
    const auto elapsed =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started),
                 std::chrono::milliseconds::zero());
    if (elapsed > std::chrono::duration_cast<std::chrono::milliseconds>(state->options().slow_step)) {
      log->warn("Message processing took {:.1f}s (MAX_MESSAGE_DELAY is {}s)",
                static_cast<double>(elapsed.count()) / 1000.0,
                std::chrono::duration_cast<std::chrono::seconds>(state->options().slow_step).count());
    }
    item.reset();
  }
  // Whatever is left stays unacknowledged for the server to deliver again;
  // a closed channel makes the next enqueue replace this queue.
  channel->close();
  while (channel->try_receive()) {
  }
  // The live-worker place is given back with the worker.
  static_cast<void>(slot);
}

Task<void> classify_and_decrypt(ClientPtr client, NodePtr stanza, std::uint64_t generation,
                                std::shared_ptr<const classify::ClassifyHooks> hooks) {
  if (!client->is_connected()) {
    ferrule::ferrobase::support::logger_for(kQueueTarget)
        ->debug("Connection torn down before classification; leaving the stanza for redelivery");
    co_return;
  }
  auto classifying = classify::classify_message_stanza(client, std::move(stanza), std::move(hooks));
  auto classified = co_await std::move(classifying);
  if (!classified) co_return;
  auto decrypting = ferrule::message::receive::decrypt::process_enc_nodes(std::move(client), std::move(*classified),
                                                                          generation);
  co_await std::move(decrypting);
}

}  // namespace ferrule::handlers::message
