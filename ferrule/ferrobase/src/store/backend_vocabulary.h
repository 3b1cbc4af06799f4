// backend_vocabulary.h - the store backend's types as the Signal cache names
// them. The cache sits directly on the backend and speaks its vocabulary, so
// its code and its test doubles say `Bytes` and `StoreTask` rather than
// spelling out the backend's namespace at every use.
#ifndef FERRULE_FERROBASE_SRC_STORE_BACKEND_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STORE_BACKEND_VOCABULARY_H

#include "ferrule/ferrobase/src/store_backend/store_backend.h"

namespace ferrule::ferrobase::store {

using store_backend::Bytes;
using store_backend::IdentityEntry;
using store_backend::Key32;
using store_backend::PreKeyEntry;
using store_backend::SignalKeyStore;
using store_backend::SignalRecordEntry;
using store_backend::StoreError;
using store_backend::StoreResult;
using store_backend::StoreTask;

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_BACKEND_VOCABULARY_H
