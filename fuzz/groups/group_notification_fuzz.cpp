// group_notification_fuzz.cpp - libFuzzer target for the group
// notification reader.
//
// The input is a received frame (format byte first). Checks that reading
// whatever decodes never crashes or throws, that a notification is read
// exactly when its "from" is a JID, that every child but the
// missing-identification marker gives one action in order, and that the
// classification of a tag agrees with the action's kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/iq/groups/group_notification.h"

namespace {

using namespace ferrule::ferrobase;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = binary::SharedBytes::copy_of(binary::ByteView(data, size));
  const auto payload = binary::unpack_frame(frame);
  if (!payload) return 0;
  const auto node = binary::unmarshal_ref(*payload);
  if (!node) return 0;

  const auto notification = iq::groups::parse_group_notification(*node);
  const auto* from = node->attr("from");
  const bool readable = from != nullptr && from->to_jid().has_value();
  if (notification.has_value() != readable) fail("read although \"from\" is no JID, or refused with one");
  if (!notification) return 0;

  const auto* children = node->children();
  std::size_t expected = 0;
  bool marker = false;
  if (children != nullptr) {
    for (const auto& child : *children) {
      if (child.tag.view() == "missing_participant_identification") {
        marker = true;
        continue;
      }
      if (expected >= notification->actions.size()) fail("fewer actions than children");
      const auto& action = notification->actions[expected];
      if (!(action.kind == iq::groups::GroupNotificationKind::from_tag(child.tag.view()))) fail("kind out of order");
      ++expected;
    }
  }
  if (notification->actions.size() != expected) fail("action count differs from the children");
  if (notification->missing_participant_identification != marker) fail("identification marker lost");
  return 0;
}
