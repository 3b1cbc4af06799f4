// entry_services.cpp - the send entry's services on the client.
#include "ferrule/src/send/entry/entry_services.h"

#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::send::entry {

namespace {

/// The slot holds this box, so that no other type stored there is ever
/// read as entry services.
struct EntryServicesBox {
  std::shared_ptr<const EntryServices> services;
};

}  // namespace

std::shared_ptr<const EntryServices> install_entry_services(ferrule::client::Client& client,
                                                            std::shared_ptr<const EntryServices> services) {
  auto box = std::make_shared<const EntryServicesBox>(EntryServicesBox{std::move(services)});
  const auto installed = client.install_send_entry_slot(box);
  return static_cast<const EntryServicesBox*>(installed.get())->services;
}

std::shared_ptr<const EntryServices> entry_services(const ferrule::client::Client& client) {
  const auto slot = client.send_entry_slot();
  if (!slot) return nullptr;
  return static_cast<const EntryServicesBox*>(slot.get())->services;
}

}  // namespace ferrule::send::entry
