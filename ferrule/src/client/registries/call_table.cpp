// call_table.cpp - the calls-in-progress table.
#include "ferrule/src/client/registries/call_table.h"

#include <utility>

namespace ferrule::client::registries {

void CallTable::insert(std::string id, std::shared_ptr<CallCell> cell) {
  const std::lock_guard lock(mutex_);
  calls_.insert_or_assign(std::move(id), std::move(cell));
}

void CallTable::remove(std::string_view id) {
  std::shared_ptr<CallCell> cell;
  {
    const std::lock_guard lock(mutex_);
    const auto found = calls_.find(id);
    if (found == calls_.end()) return;
    cell = std::move(found->second);
    calls_.erase(found);
  }
  if (cell) cell->live.store(false);
}

void CallTable::clear() {
  std::map<std::string, std::shared_ptr<CallCell>, std::less<>> removed;
  {
    const std::lock_guard lock(mutex_);
    removed.swap(calls_);
  }
  for (auto& [id, cell] : removed) {
    if (cell) cell->live.store(false);
  }
}

std::shared_ptr<CallCell> CallTable::find(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(id);
  return found == calls_.end() ? nullptr : found->second;
}

std::size_t CallTable::size() const {
  const std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace ferrule::client::registries
