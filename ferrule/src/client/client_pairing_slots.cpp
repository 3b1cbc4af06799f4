// client_pairing_slots.cpp - the once-only slots of pairing: the pair-code
// attempt state and the QR rotation's control, installed by whoever
// assembles the client (the bot) and read by the pairing handlers.
#include <mutex>
#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::client {

std::shared_ptr<ferrule::pair_code::PairCodeSlot> Client::pair_code_slot() const {
  const std::lock_guard lock(pairing_slots_lock_);
  return pair_code_slot_;
}

bool Client::install_pair_code_slot(std::shared_ptr<ferrule::pair_code::PairCodeSlot> slot) {
  const std::lock_guard lock(pairing_slots_lock_);
  if (pair_code_slot_ || !slot) return false;
  pair_code_slot_ = std::move(slot);
  return true;
}

std::shared_ptr<ferrule::pair::QrRotationSlot> Client::qr_rotation_slot() const {
  const std::lock_guard lock(pairing_slots_lock_);
  return qr_rotation_slot_;
}

bool Client::install_qr_rotation_slot(std::shared_ptr<ferrule::pair::QrRotationSlot> slot) {
  const std::lock_guard lock(pairing_slots_lock_);
  if (qr_rotation_slot_ || !slot) return false;
  qr_rotation_slot_ = std::move(slot);
  return true;
}

}  // namespace ferrule::client
