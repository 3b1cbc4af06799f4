#include "ferrule/src/handlers/notification/notification_dispatch.h"

#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/notification/devices/device_notification_apply.h"
#include "ferrule/src/handlers/notification/encrypt/encrypt_notification.h"
#include "ferrule/src/handlers/notification/groups/group_notification.h"
#include "ferrule/src/pair_code/link_code_notification.h"

namespace ferrule::handlers::notification {

using ferrule::ferrobase::support::Task;
using ferrule::handlers::router::NodePtr;

void publish_notification(const ferrule::client::Client& client, NodePtr node) {
  const auto& bus = client.events();
  if (!bus || !bus->wants(ferrule::events::kNotificationBit)) return;
  bus->dispatch(ferrule::events::Notification{.stanza = std::move(node)});
}

Task<void> dispatch_notification(std::shared_ptr<ferrule::client::Client> client, NodePtr node) {
  const auto type = node->attr_str("type");
  const std::string_view kind = type ? type->view() : std::string_view();
  if (kind == kGroupNotificationType) {
    auto handling = groups::handle_group_notification(std::move(client), std::move(node));
    co_await std::move(handling);
    co_return;
  }
  if (kind == devices::kDevicesNotificationType) {
    auto handling = devices::apply_device_notification(std::move(client), std::move(node));
    co_await std::move(handling);
    co_return;
  }
  if (kind == encrypt::kEncryptNotificationType) {
    auto handling = encrypt::handle_encrypt_notification(std::move(client), std::move(node));
    co_await std::move(handling);
    co_return;
  }
  if (kind == ferrule::pair_code::kLinkCodeNotificationType) {
    auto handling = ferrule::pair_code::handle_link_code_companion_reg(client, *node);
    static_cast<void>(co_await std::move(handling));
    co_return;
  }
  publish_notification(*client, std::move(node));
}

}  // namespace ferrule::handlers::notification
