// schema_fatal.h - the deliberate stop of the schema's codecs.
//
// Used where going on would hand out corrupt data: the ordered encoder's
// checks of invariants that no input can break (the size pass and the write
// pass walk the same value; an encoding stays within protobuf's 2 GiB limit),
// which hold in every build, and an allocation that fails inside the
// generated parser, which leaves the value it was filling unusable. The text
// is logged and the process ends through std::terminate, whose handler writes
// the panic file.
#ifndef FERRULE_FERROSCHEMA_SRC_SCHEMA_FATAL_H
#define FERRULE_FERROSCHEMA_SRC_SCHEMA_FATAL_H

#include <string_view>

namespace ferrule::ferroschema::detail {

/// Logs `what` as a critical error of the schema and terminates.
[[noreturn]] void schema_fatal(std::string_view what) noexcept;

}  // namespace ferrule::ferroschema::detail

#endif  // FERRULE_FERROSCHEMA_SRC_SCHEMA_FATAL_H
