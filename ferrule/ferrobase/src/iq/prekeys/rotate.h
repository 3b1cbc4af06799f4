// rotate.h - the request that publishes a new signed pre-key.
#ifndef FERRULE_FERROBASE_SRC_IQ_PREKEYS_ROTATE_H
#define FERRULE_FERROBASE_SRC_IQ_PREKEYS_ROTATE_H

#include <cstdint>
#include <expected>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/prekeys/prekey_nodes.h"

namespace ferrule::ferrobase::iq::prekeys {

struct SignedPreKeyUpload {
  std::uint32_t id = 0;
  PublicKey public_key{};
  Bytes signature;
};

/// A "set" in namespace "encrypt" to the server whose content is
/// <rotate><skey>...</skey></rotate>; id and time limit are left to the
/// request path. Fails only for an id outside 1..kMaxPreKeyId.
[[nodiscard]] std::expected<InfoQuery, KeyNodeError> build_rotate_iq(const SignedPreKeyUpload& upload);

}  // namespace ferrule::ferrobase::iq::prekeys

#endif  // FERRULE_FERROBASE_SRC_IQ_PREKEYS_ROTATE_H
