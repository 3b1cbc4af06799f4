// group_info_answers.h - the local service answers group-info queries
// (<iq xmlns="w:g2" type="get" to={group}><query request="interactive"/>)
// for the groups of a peer directory: the members, addressed by phone
// number, the first one as the group's creator and admin.
//
//   auto directory = std::make_shared<PeerDirectory>();
//   directory->add_group(group, {alice.user(), bob.user(), own_user});
//   install_group_info_answers(*service, directory);
//
// A query for a group the directory does not know gets item-not-found (404).
#ifndef TESTKIT_LOCALSERVICE_GROUP_INFO_ANSWERS_H
#define TESTKIT_LOCALSERVICE_GROUP_INFO_ANSWERS_H

#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"
#include "testkit/localservice/peer_directory.h"

namespace testkit::localservice {

class LocalService;

/// The <group> element the service answers for `group`, or none.
[[nodiscard]] std::optional<ferrule::ferrobase::binary::Node> group_info_element(const PeerDirectory& directory,
                                                                                 const Jid& group);

/// Adds the rule that answers group-info queries from `directory`.
void install_group_info_answers(LocalService& service, std::shared_ptr<const PeerDirectory> directory);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_GROUP_INFO_ANSWERS_H
