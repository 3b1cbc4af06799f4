// rotate.cpp - the signed pre-key rotation request.
#include "ferrule/ferrobase/src/iq/prekeys/rotate.h"

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::prekeys {

std::expected<InfoQuery, KeyNodeError> build_rotate_iq(const SignedPreKeyUpload& upload) {
  ORVO_TRY(skey, build_skey_node(upload.id, upload.public_key, upload.signature));
  auto rotate = binary::NodeBuilder("rotate").children({std::move(skey)}).build();
  return new_set("encrypt", server_jid(), std::vector<Node>{std::move(rotate)});
}

}  // namespace ferrule::ferrobase::iq::prekeys
