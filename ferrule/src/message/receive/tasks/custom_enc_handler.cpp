#include "ferrule/src/message/receive/tasks/custom_enc_handler.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::message::receive::tasks {

void CustomEncHandlerTable::set(std::string enc_type, CustomEncHandler handler) {
  auto shared = std::make_shared<const CustomEncHandler>(std::move(handler));
  const std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(std::move(enc_type), std::move(shared));
}

void CustomEncHandlerTable::remove(std::string_view enc_type) {
  const std::lock_guard lock(mutex_);
  if (const auto found = handlers_.find(enc_type); found != handlers_.end()) handlers_.erase(found);
}

std::shared_ptr<const CustomEncHandler> CustomEncHandlerTable::find(std::string_view enc_type) const {
  const std::lock_guard lock(mutex_);
  const auto found = handlers_.find(enc_type);
  return found == handlers_.end() ? nullptr : found->second;
}

bool CustomEncHandlerTable::empty() const {
  const std::lock_guard lock(mutex_);
  return handlers_.empty();
}

Task<void> run_custom_enc_handler(std::shared_ptr<const CustomEncHandler> handler,
                                  std::shared_ptr<ferrule::client::Client> client,
                                  ferrule::ferrobase::binary::Node enc_node,
                                  std::shared_ptr<const ferrule::message::MessageInfo> info, std::string enc_type) {
  if (!handler || !*handler) co_return;
  auto running = (*handler)(std::move(client), std::move(enc_node), std::move(info));
  const auto outcome = co_await std::move(running);
  if (!outcome) {
    ferrule::ferrobase::support::logger_for("ferrule::message::receive")
        ->warn("Custom handler for enc type '{}' failed: {}", enc_type, outcome.error().chain_text());
  }
}

Task<void> run_tctoken_reissue(std::move_only_function<Task<void>()> reissue) {
  if (!reissue) co_return;
  auto running = reissue();
  co_await std::move(running);
}

}  // namespace ferrule::message::receive::tasks
