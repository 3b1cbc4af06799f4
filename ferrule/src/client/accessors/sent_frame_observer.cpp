// sent_frame_observer.cpp - FrameSent events from written frames.
#include "ferrule/src/client/accessors/sent_frame_observer.h"

#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client::accessors {

bool ClientSentFrameObserver::is_enabled() const { return bus_ && bus_->wants(ferrule::events::kFrameSentBit); }

void ClientSentFrameObserver::on_frame_sent(ferrule::ferrobase::binary::SharedBytes plaintext) {
  if (!bus_) return;
  ferrule::events::FrameSent event;
  event.bytes = plaintext.size();
  if (plaintext.size() > 1) {
    // The first byte is the frame's flags; the stanza follows.
    const auto node = ferrule::ferrobase::binary::unmarshal_ref(plaintext.span().subspan(1));
    if (node) {
      if (const auto id = node->attr_text("id")) event.stanza_id = std::string(id->view());
    }
  }
  try {
    bus_->dispatch(ferrule::events::ClientEvent(std::move(event)));
  } catch (...) {
    ferrule::ferrobase::support::logger_for("ferrule::client")
        ->warn("A sent-frame observer panicked; the send pipeline is unaffected.");
  }
}

}  // namespace ferrule::client::accessors
