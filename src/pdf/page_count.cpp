#include "src/pdf/page_count.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace orvo::pdf {

namespace {

// An object stream never legitimately inflates to more than this; a larger
// one is treated as damaged (and cannot exhaust memory).
constexpr std::size_t kMaxInflated = 64u << 20;

bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool ends_token(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return is_white(c);
  }
}

// Position just after the first occurrence of the name `name` ("/Pages") as a
// whole name (not "/PagesX"), at or after `from`.
std::optional<std::size_t> find_name(std::string_view text, std::string_view name, std::size_t from = 0) {
  for (auto at = text.find(name, from); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (end == text.size() || ends_token(text[end])) return end;
  }
  return std::nullopt;
}

// The decimal number after white space at `at`; none when there is none or
// it does not fit 64 bits.
std::optional<std::uint64_t> number_at(std::string_view text, std::size_t at) {
  while (at < text.size() && is_white(text[at])) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> entry(std::string_view object, std::string_view key) {
  const auto at = find_name(object, key);
  if (!at) return std::nullopt;
  return number_at(object, *at);
}

void count_plain(PageCountState& state, std::string_view object) {
  if (!find_name(object, "/Pages")) return;
  const auto count = entry(object, "/Count");
  if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return;
  const auto value = static_cast<std::uint32_t>(*count);
  state.count = state.found ? std::max(state.count, value) : value;
  state.found = true;
}

// The stream data of an object: after "stream" and its end of line, up to
// the last "endstream" (or the end of the object).
std::optional<std::string_view> stream_data(std::string_view object) {
  std::size_t at = 0;
  for (;;) {
    at = object.find("stream", at);
    if (at == std::string_view::npos) return std::nullopt;
    const bool is_end = at >= 3 && object.substr(at - 3, 3) == "end";
    if (!is_end) break;
    at += 6;
  }
  std::size_t begin = at + 6;
  if (begin < object.size() && object[begin] == '\r') ++begin;
  if (begin < object.size() && object[begin] == '\n') ++begin;
  std::size_t end = object.rfind("endstream");
  if (end == std::string_view::npos || end < begin) end = object.size();
  return object.substr(begin, end - begin);
}

std::optional<std::string> inflate(std::string_view data) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = ::inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > kMaxInflated) status = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  // A stream cut short still yields the objects it holds.
  if (status == Z_STREAM_END || (status == Z_BUF_ERROR && !out.empty())) return out;
  return std::nullopt;
}

void count_object_stream(PageCountState& state, std::string_view object) {
  if (!find_name(object, "/FlateDecode")) return;
  const auto n = entry(object, "/N");
  const auto first = entry(object, "/First");
  if (!n || !first) return;
  const auto data = stream_data(object);
  if (!data) return;
  const auto inflated = inflate(*data);
  if (!inflated || *first > inflated->size()) return;
  const std::string_view text(*inflated);

  // Header: N pairs of "object-number offset", offsets relative to /First.
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  const std::string_view header = text.substr(0, *first);
  for (std::uint64_t i = 0; i < *n; ++i) {
    const auto number = number_at(header, at);
    if (!number) break;
    while (at < header.size() && is_white(header[at])) ++at;
    while (at < header.size() && header[at] >= '0' && header[at] <= '9') ++at;
    const auto offset = number_at(header, at);
    if (!offset) break;
    while (at < header.size() && is_white(header[at])) ++at;
    while (at < header.size() && header[at] >= '0' && header[at] <= '9') ++at;
    offsets.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(*offset, text.size())));
  }
  const std::size_t body = *first;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::size_t begin = std::min(body + offsets[k], text.size());
    const std::size_t end = k + 1 < offsets.size() ? std::min(body + offsets[k + 1], text.size()) : text.size();
    if (end <= begin) continue;
    count_plain(state, text.substr(begin, end - begin));
  }
}

}  // namespace

void count_pages(PageCountState& state, std::string_view object) {
  if (find_name(object, "/ObjStm")) {
    count_object_stream(state, object);
    return;
  }
  count_plain(state, object);
}

std::optional<std::uint32_t> page_count(std::string_view file) {
  PageCountState state;
  constexpr std::string_view keyword = "endobj";
  std::size_t start = 0;
  for (auto at = file.find(keyword); at != std::string_view::npos; at = file.find(keyword, start)) {
    count_pages(state, file.substr(start, at - start));
    start = at + keyword.size();
  }
  count_pages(state, file.substr(start));
  if (!state.found || state.count == 0) return std::nullopt;
  return state.count;
}

std::optional<std::uint32_t> page_count(std::span<const std::byte> file) {
  return page_count(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

}  // namespace orvo::pdf
