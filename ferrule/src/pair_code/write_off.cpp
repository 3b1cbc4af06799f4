#include "ferrule/src/pair_code/write_off.h"

#include <utility>
#include <variant>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_log.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pair_code {

namespace {

using ferrule::ferrobase::support::Task;

}  // namespace

Task<bool> write_off(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot,
                     std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot, std::vector<std::uint8_t> pairing_ref,
                     std::uint32_t attempt) {
  const auto hold = co_await slot->lock();
  const auto* waiting = std::get_if<Waiting>(&slot->state());
  if (waiting == nullptr || waiting->pairing_ref != pairing_ref || waiting->attempt != attempt) co_return false;
  slot->state() = Idle{};
  // The device and the rotation change under the same lock, so a
  // pair-success check sees the old attempt or the written-off one, never a
  // half-rotated secret.
  ferrule::ferrobase::libsignal::core::Key32 fresh;
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  random.fill(fresh.data(), fresh.size());
  if (const auto& persistence = client->persistence()) {
    co_await persistence->modify_device(ferrule::ferrobase::store::device::SetAdvSecretKey{fresh});
  }
  co_await ferrule::pair::stop_qr_rotation(std::move(qr_slot));
  co_return true;
}

Task<void> pair_success_timer(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot,
                              std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot,
                              std::vector<std::uint8_t> pairing_ref, std::uint32_t attempt) {
  std::ignore = co_await client->runtime()->sleep(kPairSuccessWait);
  if (!co_await write_off(client, slot, std::move(qr_slot), std::move(pairing_ref), attempt)) co_return;
  log()->warn("No pair-success within {}s of companion_finish; the code will not complete", kPairSuccessWait.count());
  if (const auto& bus = client->events()) {
    bus->dispatch(ferrule::events::PairCodeFailed{.error = "the pairing code expired before the phone completed pairing"});
  }
}

}  // namespace ferrule::pair_code
