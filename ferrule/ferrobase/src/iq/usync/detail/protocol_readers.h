// protocol_readers.h - the readers of one protocol node of a usync answer,
// shared by the response parser. Private to the usync folder.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_DETAIL_PROTOCOL_READERS_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_DETAIL_PROTOCOL_READERS_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync::detail {

template <typename T>
using Read = std::expected<T, UsyncParseError>;

/// `value` as 16 bits, or "'<name>' value <value> exceeds u16".
[[nodiscard]] Read<std::uint16_t> narrow_u16(std::uint64_t value, std::string_view name);
/// `value` as 32 bits, or "'<name>' value <value> exceeds u32".
[[nodiscard]] Read<std::uint32_t> narrow_u32(std::uint64_t value, std::string_view name);
/// An optional number narrowed to 32 bits.
[[nodiscard]] Read<std::optional<std::uint32_t>> narrow_optional_u32(std::optional<std::uint64_t> value,
                                                                    std::string_view name);
/// The reader's collected errors as one Attributes failure.
[[nodiscard]] Read<void> finish(const binary::AttrParser& attrs);
/// The first attribute `key` as an owned text (a JID value in text form).
[[nodiscard]] std::optional<std::string> attr_text(const NodeRef& node, std::string_view key);

/// The <error> child of a protocol node as error information, none when the
/// node has no such child, or a failure for an unreadable one.
[[nodiscard]] Read<std::optional<UsyncErrorInfo>> read_error_info(const NodeRef& node);

/// One protocol child of a <user>, read by the reader of `tag`.
[[nodiscard]] Read<UsyncProtocolResult> read_protocol(UsyncProtocolResultTag tag, const NodeRef& node);

}  // namespace ferrule::ferrobase::iq::usync::detail

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_DETAIL_PROTOCOL_READERS_H
