// decimal_attr.h - the readers of unsigned decimal attributes shared by the
// group answers.
//
// Digits only, one optional leading "+", at most 64 bits. The strict readers
// fail the whole parse on a malformed value; the lenient one treats it as
// absent.
//
//   ORVO_TRY(size, read_bounded_decimal(group, "size", 19'999));
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_DECIMAL_ATTR_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_DECIMAL_ATTR_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

using binary::parse_decimal_u64;

/// The first attribute `name` of `node` (a JID value in its text form) as a
/// decimal; absent gives none. Malformed fails with
/// "invalid '{name}' attribute '{value}': {reason}".
[[nodiscard]] GroupResult<std::optional<std::uint64_t>> read_strict_decimal(const binary::NodeRef& node,
                                                                            std::string_view name);

/// read_strict_decimal, and a value above `limit` fails with
/// "'{name}' attribute exceeds {limit}: {value}" (the value in full).
[[nodiscard]] GroupResult<std::optional<std::uint64_t>> read_bounded_decimal(const binary::NodeRef& node,
                                                                             std::string_view name,
                                                                             std::uint64_t limit);

/// The attribute `name` as a decimal, none when absent or malformed.
[[nodiscard]] std::optional<std::uint64_t> read_lenient_decimal(const binary::NodeRef& node, std::string_view name);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_DECIMAL_ATTR_H
