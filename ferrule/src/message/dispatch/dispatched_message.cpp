// dispatched_message.cpp - a DispatchedMessage carried by a commit-batch entry.
#include "ferrule/src/message/dispatch/dispatched_message.h"

#include <utility>

namespace ferrule::message::dispatch {

namespace {

/// Marks an entry whose record slot holds a DispatchedMessage ("DISP").
constexpr std::uint32_t kDispatchedRecordTag = 0x44495350;

}  // namespace

InboundEntry to_inbound_entry(std::shared_ptr<const DispatchedMessage> record) {
  InboundEntry entry;
  if (!record) return entry;
  entry.message = record->message;
  entry.info = record->info;
  entry.pipeline_values = {kDispatchedRecordTag, record->ephemeral_expiration.value_or(0)};
  entry.pipeline_record = std::move(record);
  return entry;
}

std::shared_ptr<const DispatchedMessage> record_of(const InboundEntry& entry) {
  if (entry.pipeline_values[0] != kDispatchedRecordTag || !entry.pipeline_record) return nullptr;
  return std::static_pointer_cast<const DispatchedMessage>(entry.pipeline_record);
}

}  // namespace ferrule::message::dispatch
