// lid_pn_error.h - the failure of a LID/phone-number mapping operation: the
// protocol store refused to write a learned pair, or could not read one.
#ifndef FERRULE_SRC_CLIENT_LID_PN_LID_PN_ERROR_H
#define FERRULE_SRC_CLIENT_LID_PN_LID_PN_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client::lid_pn {

using ferrule::ferrobase::store_backend::StoreError;

/// Variants in declaration order: Persist (the pair's row could not be
/// written; text "persisting LID-PN mapping: <store text>"), Read (a
/// lookup's store read failed; text = the store's text) and PersistBatch (a
/// batch's rows could not be written; text "persisting LID-PN mapping
/// batch: <store text>"). The store error is always the cause.
class LidPnError final : public ferrule::ferrobase::support::ErrorObject {
 public:
  enum class Kind : std::uint8_t { Persist, Read, PersistBatch };

  [[nodiscard]] static LidPnError persist(StoreError cause) { return LidPnError(Kind::Persist, std::move(cause)); }
  [[nodiscard]] static LidPnError read(StoreError cause) { return LidPnError(Kind::Read, std::move(cause)); }
  [[nodiscard]] static LidPnError persist_batch(StoreError cause) {
    return LidPnError(Kind::PersistBatch, std::move(cause));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const StoreError& store_error() const noexcept { return cause_; }

  [[nodiscard]] std::string message() const { return to_string(); }
  [[nodiscard]] std::string to_string() const override;
  /// Persist(<store debug>), Read(<store debug>) or PersistBatch(<store debug>).
  [[nodiscard]] std::string debug_string(bool pretty = false) const override;
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* source() const override { return &cause_; }

 private:
  LidPnError(Kind kind, StoreError cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  StoreError cause_;
};

}  // namespace ferrule::client::lid_pn

#endif  // FERRULE_SRC_CLIENT_LID_PN_LID_PN_ERROR_H
