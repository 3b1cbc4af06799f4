// rotate.cpp - the signed pre-key rotation request.
#include "ferrule/ferrobase/src/iq/prekeys/rotate.h"

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::prekeys {

InfoQuery build_rotate_iq(const SignedPreKeyUpload& upload) {
  auto rotate = binary::NodeBuilder("rotate")
                    .children({build_skey_node(upload.id, upload.public_key, upload.signature)})
                    .build();
  return new_set("encrypt", server_jid(), std::vector<Node>{std::move(rotate)});
}

}  // namespace ferrule::ferrobase::iq::prekeys
