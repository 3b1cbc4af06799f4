// trust_anchors.h - the web PKI trust anchors built into the program.
//
// Every TLS connection of the program (the chat WebSocket, the HTTP adapter)
// verifies servers against this set and nothing else: the operating
// system's certificate store is never consulted, so an authority added to
// the machine cannot stand in for the service. The set is the Mozilla root
// program's, as Debian's ca-certificates package ships it, read when the
// build is configured (cmake/OrvoTrustAnchors.cmake):
//
//   for (const auto pem : ferrule::transports::websocket::web_pki_anchors_pem()) ...
//   log("anchors from ca-certificates {}", ferrule::transports::websocket::kTrustAnchorsVersion);
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_TRUST_ANCHORS_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_TRUST_ANCHORS_H

#include <span>
#include <string_view>

// kTrustAnchorsVersion (the ca-certificates package version) and
// kTrustAnchorCount, written when the build is configured.
#include "generated/trust_anchors/trust_anchors_version.h"

namespace ferrule::transports::websocket {

/// The built-in anchors, one PEM certificate each, sorted by the name of the
/// file they came from. Static storage; never empty.
[[nodiscard]] std::span<const std::string_view> web_pki_anchors_pem() noexcept;

}  // namespace ferrule::transports::websocket

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_TRUST_ANCHORS_H
