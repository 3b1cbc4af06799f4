// dispatch_dedup.cpp - message-key hashes and the bounded memory of
// delivered content.
#include "ferrule/src/message/receive/plaintext/dispatch_dedup.h"

#include <algorithm>
#include <random>
#include <string>

#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::message::receive::plaintext {

namespace {

using ferrule::message::commit_batch::CommitFlag;

const ferrule::ferrobase::support::SipKey& dedup_hash_key() {
  static const ferrule::ferrobase::support::SipKey key = [] {
    std::random_device device;
    const auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
    return ferrule::ferrobase::support::SipKey{word(), word()};
  }();
  return key;
}

bool dedup_failed(const DedupSlot& slot) { return slot.batch && slot.batch->load() == CommitFlag::kAbandoned; }

std::uint64_t dedup_key_of(const ferrule::ferrobase::binary::Jid& chat, const std::string& id,
                           const std::optional<ferrule::ferrobase::binary::Jid>& participant, bool from_me) {
  ferrule::ferrobase::support::SipHasher<1, 3> hasher(dedup_hash_key());
  hasher.write(chat.to_bare_string());
  hasher.write_byte(0xFF);
  hasher.write(id);
  hasher.write_byte(0xFF);
  if (participant) hasher.write(participant->to_bare_string());
  hasher.write_byte(0xFF);
  hasher.write_byte(from_me ? 1 : 0);
  const auto value = hasher.finish();
  return value == 0 ? 1 : value;
}

bool dedup_uses_participant(const MessageInfo& info) {
  return info.source.is_group || info.source.chat.server == ferrule::ferrobase::binary::JidServer::Broadcast ||
         info.source.chat.server == ferrule::ferrobase::binary::JidServer::Group;
}

}  // namespace

std::uint64_t message_key_hash(const MessageInfo& info) {
  std::optional<ferrule::ferrobase::binary::Jid> participant;
  if (dedup_uses_participant(info)) participant = info.source.sender.to_bare();
  return dedup_key_of(info.source.chat, info.id, participant, info.source.is_from_me);
}

std::uint64_t alternate_message_key_hash(const MessageInfo& info) {
  if (!info.source.peer) return 0;
  const auto other = info.source.peer->to_bare();
  if (dedup_uses_participant(info)) return dedup_key_of(info.source.chat, info.id, other, info.source.is_from_me);
  // A direct chat is the sender's own address unless the account sent it.
  if (info.source.chat.to_bare() == info.source.sender.to_bare()) {
    return dedup_key_of(other, info.id, std::nullopt, info.source.is_from_me);
  }
  return 0;
}

void DispatchDedupEntry::prune_failed() {
  std::erase_if(slots, [](const DedupSlot& slot) { return dedup_failed(slot); });
}

bool DispatchDedupEntry::record(const Fingerprint& fingerprint, std::uint8_t origin, bool mark, BatchState& state) {
  if (!state) state = std::make_shared<CommitFlag>();
  for (auto& slot : slots) {
    if (slot.fingerprint != fingerprint || dedup_failed(slot)) continue;
    if (origin == kOriginCommit) {
      if (slot.origin == kOriginCommit) {
        if (!slot.batch || slot.batch->load() != CommitFlag::kCommitted) slot.batch = state;
        return false;
      }
      if (mark) slot.origin = kOriginMarked;
      return true;
    }
    return true;
  }
  if (slots.size() < kMaxDedupSlots) slots.push_back({state, fingerprint, origin});
  return false;
}

DispatchDedupMemory::DispatchDedupMemory(DedupOptions options, std::shared_ptr<ferrule::ferrobase::support::Clock> clock)
    : options_(options), clock_(std::move(clock)) {}

std::size_t DispatchDedupMemory::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

DispatchDedupEntry* DispatchDedupMemory::lookup_locked(std::uint64_t key) {
  if (key == 0) return nullptr;
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  if (options_.time_to_live && clock_ && clock_->now() - found->second.stored >= *options_.time_to_live) {
    entries_.erase(found);
    return nullptr;
  }
  found->second.prune_failed();
  if (found->second.slots.empty()) {
    entries_.erase(found);
    return nullptr;
  }
  return &found->second;
}

DispatchDedupEntry& DispatchDedupMemory::insert_locked(std::uint64_t key) {
  if (const auto found = entries_.find(key); found != entries_.end()) return found->second;
  while (entries_.size() >= options_.capacity && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // Keys removed meanwhile linger in the order list; keep it near the map's size.
  if (order_.size() > 2 * options_.capacity + 16) {
    std::erase_if(order_, [this](std::uint64_t old) { return !entries_.contains(old); });
  }
  order_.push_back(key);
  auto& entry = entries_[key];
  entry.stored = clock_ ? clock_->now() : ferrule::ferrobase::support::Clock::TimePoint{};
  return entry;
}

bool DispatchDedupMemory::record(std::uint64_t key, const Fingerprint& fingerprint, std::uint8_t origin, bool mark,
                                 BatchState& state) {
  if (!enabled() || key == 0) return false;
  const std::lock_guard lock(mutex_);
  auto* entry = lookup_locked(key);
  if (entry == nullptr) entry = &insert_locked(key);
  return entry->record(fingerprint, origin, mark, state);
}

DispatchDedupEntry* DispatchDedupMemory::find_live_locked(std::uint64_t key, std::uint64_t alternate) {
  if (auto* primary = lookup_locked(key)) {
    if (primary->linked_key == 0) primary->linked_key = alternate;
    return primary;
  }
  if (alternate == 0) return nullptr;
  auto* other = lookup_locked(alternate);
  if (other == nullptr) return nullptr;
  const bool from_resend = std::any_of(other->slots.begin(), other->slots.end(), [](const DedupSlot& slot) {
    return slot.origin != kOriginCommit && !dedup_failed(slot);
  });
  if (!from_resend) return nullptr;
  if (other->linked_key == 0) {
    other->linked_key = key;
  } else if (other->linked_key != key) {
    return nullptr;
  }
  return lookup_locked(alternate);
}

bool DispatchDedupMemory::has_live(std::uint64_t key, std::uint64_t alternate) {
  if (!enabled()) return false;
  const std::lock_guard lock(mutex_);
  const auto* entry = find_live_locked(key, alternate);
  if (entry == nullptr) return false;
  return std::any_of(entry->slots.begin(), entry->slots.end(),
                     [](const DedupSlot& slot) { return !dedup_failed(slot); });
}

bool DispatchDedupMemory::suppresses(std::uint64_t key, std::uint64_t alternate, const Fingerprint& fingerprint,
                                     bool inbound_buffer_in_use) {
  if (!enabled()) return false;
  const std::lock_guard lock(mutex_);
  const auto* entry = find_live_locked(key, alternate);
  if (entry == nullptr) return false;
  for (const auto& slot : entry->slots) {
    if (slot.fingerprint != fingerprint || dedup_failed(slot)) continue;
    return !(slot.origin == kOriginResend && inbound_buffer_in_use);
  }
  return false;
}

}  // namespace ferrule::message::receive::plaintext
