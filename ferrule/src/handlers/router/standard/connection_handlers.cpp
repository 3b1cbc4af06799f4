#include "ferrule/src/handlers/router/standard/connection_handlers.h"

#include <memory>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/ib/ib_stanza_handler.h"
#include "ferrule/src/handlers/ib/offline_resume.h"
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"
#include "ferrule/src/handlers/login/failure_stanza_handler.h"
#include "ferrule/src/handlers/login/success_stanza_handler.h"
#include "ferrule/src/handlers/message/message_handler.h"
#include "ferrule/src/handlers/notification/notification_handler.h"
#include "ferrule/src/handlers/objects/chatstate_handler.h"
#include "ferrule/src/handlers/stream_error/stream_error_stanza_handler.h"
#include "ferrule/src/receipts/incoming/receipt_handler.h"

namespace ferrule::handlers::router::standard {

std::expected<void, DuplicateHandler> install_connection_handlers(ferrule::client::Client& client) {
  auto& router = client.stanza_router();
  ORVO_TRY_VOID(router.add(std::make_shared<login::SuccessHandler>()));
  ORVO_TRY_VOID(router.add(std::make_shared<login::FailureHandler>()));
  ORVO_TRY_VOID(router.add(std::make_shared<stream_error::StreamErrorHandler>()));
  ORVO_TRY_VOID(router.add(std::make_shared<ib::IbHandler>()));
  ORVO_TRY_VOID(iq::install_iq_handler(client));
  ORVO_TRY_VOID(router.add(std::make_shared<objects::ChatstateHandler>()));
  ORVO_TRY_VOID(notification::install_notification_handler(client));
  ORVO_TRY_VOID(message::install_message_handler(client));
  // [SECTION] receipts
  ORVO_TRY_VOID(ferrule::receipts::incoming::install_receipt_handler(client));
  client.set_offline_stanza_hook(&ib::note_offline_stanza);
  return {};
}

}  // namespace ferrule::handlers::router::standard
