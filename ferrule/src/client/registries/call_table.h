// call_table.h - the call handler's table of calls in progress: call id ->
// the call's shared cell, whose flag says the call is live.
//
//   table.insert("call-1", cell);
//   table.remove("call-1");          // the call ended: its cell's flag goes false
//
// Thread-safe: one mutex, held for one table operation.
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_CALL_TABLE_H
#define FERRULE_SRC_CLIENT_REGISTRIES_CALL_TABLE_H

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ferrule::client::registries {

/// What the table keeps for one call; `live` is cleared when it is removed.
struct CallCell {
  std::atomic<bool> live{true};
};

class CallTable {
 public:
  /// Stores `cell` under `id` (replacing any earlier one).
  void insert(std::string id, std::shared_ptr<CallCell> cell);
  /// Takes the entry under `id` out and clears its cell's flag; a missing id
  /// is ignored.
  void remove(std::string_view id);
  /// Removes every entry (their flags cleared).
  void clear();
  [[nodiscard]] std::shared_ptr<CallCell> find(std::string_view id) const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CallCell>, std::less<>> calls_;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_CALL_TABLE_H
