#include "ferrule/src/message/context_stripper.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/bot_jid.h"

namespace ferrule::message {
namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;

bool quotes_a_bot(const ferroschema::ContextInfo& context) {
  return context.has_participant() && is_bot_jid_text(context.participant());
}

/// Strips `sub` when it is a context info (whose quoted message is not
/// entered), otherwise queues it for its own fields.
void visit(ProtoMessage& sub, StripMode mode, std::vector<ProtoMessage*>& pending) {
  if (sub.GetDescriptor() == ferroschema::ContextInfo::descriptor()) {
    // Every object here comes from the generated pool, so a ContextInfo
    // descriptor means a ContextInfo object.
    strip_context_info(static_cast<ferroschema::ContextInfo&>(sub), mode);
    return;
  }
  pending.push_back(&sub);
}

}  // namespace

void strip_context_info(ferroschema::ContextInfo& context, StripMode mode) {
  context.clear_mentioned_jid();
  context.clear_group_mentions();
  if (mode == StripMode::KeepBotQuotes && quotes_a_bot(context)) return;
  context.clear_quoted_message();
  context.clear_stanza_id();
  context.clear_participant();
  context.clear_remote_jid();
}

void strip_context(ferroschema::Message& msg, StripMode mode) {
  std::vector<ProtoMessage*> pending{&msg};
  std::vector<const FieldDescriptor*> fields;
  while (!pending.empty()) {
    ProtoMessage* current = pending.back();
    pending.pop_back();
    const auto* reflection = current->GetReflection();
    fields.clear();
    reflection->ListFields(*current, &fields);
    for (const FieldDescriptor* field : fields) {
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      if (!field->is_repeated()) {
        visit(*reflection->MutableMessage(current, field), mode, pending);
        continue;
      }
      const int count = reflection->FieldSize(*current, field);
      for (int i = 0; i < count; ++i) visit(*reflection->MutableRepeatedMessage(current, field, i), mode, pending);
    }
  }
}

}  // namespace ferrule::message
