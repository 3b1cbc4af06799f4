#include "ferrule/storages/sqlite-storage/sqlite/sqlite_error.h"

#include <sqlite3.h>

namespace ferrule::storages::sqlite_storage::sqlite {

bool Error::is_busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool Error::is_not_a_database() const { return code == SQLITE_NOTADB; }
bool Error::is_constraint() const { return code == SQLITE_CONSTRAINT; }

}  // namespace ferrule::storages::sqlite_storage::sqlite
