// statement_event.h - what a store connection tells its instrumentation hook
// about the statements it runs.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STATEMENT_EVENT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STATEMENT_EVENT_H

#include <functional>
#include <string_view>

namespace ferrule::storages::sqlite_storage::shared {

class QueryError;

/// What the instrumentation hook is told. It never sees a bound value: the
/// diagnostic names each value's kind and, for texts and blobs, its size.
struct StatementEvent {
  enum class Kind { StartQuery, FinishQuery, BeginTransaction, CommitTransaction, RollbackTransaction };
  Kind kind;
  /// SQL text, then " -- binds: [...]" with NULL, <integer>, <text of N
  /// bytes> or <blob of N bytes> per bound value.
  std::string_view diagnostic;
  const QueryError* error = nullptr;  ///< set on a failed FinishQuery
};

/// Called on the connection's thread for every statement and transaction
/// command; the event and its texts live for the call only.
using Instrumentation = std::function<void(const StatementEvent&)>;

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STATEMENT_EVENT_H
