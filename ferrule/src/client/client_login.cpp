// The login handlers' members of the client: the post-login services slot
// and the login claim.
#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::client {

std::shared_ptr<lifecycle::LifecycleServices> Client::lifecycle_services() const {
  const std::lock_guard hold(lifecycle_services_lock_);
  return lifecycle_services_;
}

bool Client::install_lifecycle_services(std::shared_ptr<lifecycle::LifecycleServices> services) {
  const std::lock_guard hold(lifecycle_services_lock_);
  if (lifecycle_services_) return false;
  lifecycle_services_ = std::move(services);
  return true;
}

bool Client::claim_login() noexcept { return !is_logged_in_.exchange(true); }

}  // namespace ferrule::client
