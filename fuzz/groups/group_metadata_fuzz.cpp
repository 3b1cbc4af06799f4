// group_metadata_fuzz.cpp - libFuzzer target for the readers of group and
// community answers.
//
// The input is a received frame (format byte first). Whatever decodes is
// handed to every reader of a group answer: the group query's answer, the
// element reader itself, creation results, group lists, participating and
// invite answers, participant-change results, joins and the linked-group
// answers. Checks that none of them crashes or throws, that an accepted
// record keeps the limits the readers promise (members, size, evolution
// version, timers), and that a refusal has a text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/iq/community/linked_groups.h"
#include "ferrule/ferrobase/src/iq/groups/create_result.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"
#include "ferrule/ferrobase/src/iq/groups/group_summary.h"
#include "ferrule/ferrobase/src/iq/groups/join_response.h"
#include "ferrule/ferrobase/src/iq/groups/participant_result.h"
#include "ferrule/ferrobase/src/iq/groups/participating.h"

namespace {

using namespace ferrule::ferrobase;
using iq::groups::GroupMetadata;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void check_limits(const GroupMetadata& group) {
  if (group.participants.size() > iq::groups::kMaxGroupParticipants) fail("more members than the cap");
  if (group.size && *group.size > iq::groups::kMaxGroupParticipants) fail("size above the cap");
  if (group.evolution_version && *group.evolution_version > 100) fail("evolution version above 100");
  if (group.limit_sharing_trigger && *group.limit_sharing_trigger > 20) fail("limit-sharing trigger above 20");
  if (group.ephemeral) {
    if (group.ephemeral->expiration && *group.ephemeral->expiration > 2'147'483'647u) fail("timer above the limit");
    if (group.ephemeral->trigger && *group.ephemeral->trigger > 20) fail("ephemeral trigger above 20");
  }
}

template <typename Result>
void check_refusal(const Result& result) {
  if (!result && result.error().message().empty()) fail("refusal without a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = binary::SharedBytes::copy_of(binary::ByteView(data, size));
  const auto payload = binary::unpack_frame(frame);
  if (!payload) return 0;
  const auto node = binary::unmarshal_ref(*payload);
  if (!node) return 0;

  if (const auto response = iq::groups::parse_group_response(*node); response && *response) {
    check_limits(**response);
  } else {
    check_refusal(response);
  }
  if (const auto element = iq::groups::parse_group_metadata(*node)) {
    check_limits(*element);
  } else {
    check_refusal(element);
  }
  const iq::groups::GroupCreateOptions community{.is_parent = true, .closed = true, .hidden_group = true};
  if (const auto created = iq::groups::parse_create_result(community, *node)) {
    check_limits(*created);
    if (!created->hidden_group) fail("requested hidden flag lost");
  }
  check_refusal(iq::groups::parse_group_list(*node));
  check_refusal(iq::groups::parse_participating_response(*node));
  check_refusal(iq::groups::parse_invite_response(*node));
  check_refusal(iq::groups::parse_add_response(*node));
  check_refusal(iq::groups::parse_join_response(*node));
  check_refusal(iq::community::parse_link_groups_response(*node));
  if (const auto linked = iq::community::parse_query_linked_response(*node)) check_limits(*linked);
  check_refusal(iq::community::parse_join_linked_group_response(iq::groups::group_server_jid(), *node));
  return 0;
}
