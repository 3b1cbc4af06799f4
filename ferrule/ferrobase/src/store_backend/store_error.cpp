#include "ferrule/ferrobase/src/store_backend/store_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::store_backend {

namespace {

using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::DebugStruct;
using ferrule::ferrobase::support::debug_tuple;

std::string debug_boxed(const BoxedError& error, bool pretty) {
  return error ? error->debug_string(pretty) : std::string("None");
}

class IoErrorObject final : public ErrorObject {
 public:
  explicit IoErrorObject(std::error_code code) : code_(code) {}
  std::string to_string() const override {
    return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
  }
  std::string debug_string(bool pretty) const override {
    return DebugStruct("Os", pretty)
        .field("code", std::to_string(code_.value()))
        .field("message", debug_quoted(code_.message()))
        .finish();
  }

 private:
  std::error_code code_;
};

}  // namespace

StoreError::StoreError(Payload payload) : payload_(std::move(payload)) {
  if (const auto* io = std::get_if<Io>(&payload_)) io_source_ = std::make_shared<IoErrorObject>(io->code);
}

std::string StoreError::to_string() const {
  return std::visit(
      ferrule::ferrobase::support::Overload{
          [](const Io&) { return std::string("I/O error"); },
          [](const Serialization&) { return std::string("serialization/deserialization error"); },
          [](const Validation& v) { return "data validation failed: " + v.text; },
          [](const Connection&) { return std::string("database connection error"); },
          [](const Database&) { return std::string("database operation error"); },
          [](const RetriesExhausted& r) { return "database operation '" + r.op + "' exhausted retries"; },
          [](const Migration&) { return std::string("migration error"); },
          [](const InvalidConfig& c) { return "store configuration is invalid: " + c.text; },
          [](const DeviceNotFound& d) {
            return "device with ID " + std::to_string(d.device_id) + " not found";
          },
      },
      payload_);
}

std::string StoreError::debug_string(bool pretty) const {
  return std::visit(
      ferrule::ferrobase::support::Overload{
          [&](const Io&) { return debug_tuple("Io", io_source_->debug_string(pretty), pretty); },
          [&](const Serialization& s) {
            return debug_tuple("Serialization", debug_boxed(s.error, pretty), pretty);
          },
          [&](const Validation& v) { return debug_tuple("Validation", debug_quoted(v.text), pretty); },
          [&](const Connection& c) {
            return debug_tuple("Connection", debug_boxed(c.error, pretty), pretty);
          },
          [&](const Database& d) { return debug_tuple("Database", debug_boxed(d.error, pretty), pretty); },
          [&](const RetriesExhausted& r) {
            return DebugStruct("RetriesExhausted", pretty).field("op", debug_quoted(r.op)).finish();
          },
          [&](const Migration& m) { return debug_tuple("Migration", debug_boxed(m.error, pretty), pretty); },
          [&](const InvalidConfig& c) { return debug_tuple("InvalidConfig", debug_quoted(c.text), pretty); },
          [&](const DeviceNotFound& d) {
            return debug_tuple("DeviceNotFound", std::to_string(d.device_id), pretty);
          },
      },
      payload_);
}

const ErrorObject* StoreError::source() const {
  return std::visit(ferrule::ferrobase::support::Overload{
                        [&](const Io&) -> const ErrorObject* { return io_source_.get(); },
                        [](const Serialization& s) -> const ErrorObject* { return s.error.get(); },
                        [](const Connection& c) -> const ErrorObject* { return c.error.get(); },
                        [](const Database& d) -> const ErrorObject* { return d.error.get(); },
                        [](const Migration& m) -> const ErrorObject* { return m.error.get(); },
                        [](const auto&) -> const ErrorObject* { return nullptr; },
                    },
                    payload_);
}

std::string CommitBarrierError::to_string() const {
  return "post-commit durability barrier failed";
}

std::string CommitBarrierError::debug_string(bool pretty) const {
  return debug_tuple("CommitBarrierError", inner_.debug_string(pretty), pretty);
}

}  // namespace ferrule::ferrobase::store_backend
