#include "ferrule/ferrobase/binary/src/zlib_pool.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary {

struct Inflater {
  z_stream stream{};
};

namespace {

constexpr std::size_t kMinGrowth = 4096;

thread_local InflaterPtr tls_idle_inflater;

IoError invalid_data(std::string text) { return IoError::of_kind(IoKind::InvalidData, std::move(text)); }

// The failure of an allocation of ours while inflating (zlib's own reports
// "insufficient memory"). The text fits a string's inline room, so building
// the error allocates nothing.
IoError inflate_out_of_memory() noexcept { return IoError::of_kind(IoKind::Other, std::string(BinaryError::kOutOfMemoryText)); }

IoError limit_error(std::size_t limit) {
  return invalid_data("decompressed payload exceeds " + std::to_string(limit) + " bytes");
}

// The failure text of a zlib result, or none for a result that is no failure.
[[nodiscard]] std::optional<IoError> zlib_failure(int result) {
  switch (result) {
    case Z_MEM_ERROR: return invalid_data("insufficient memory");
    case Z_DATA_ERROR: return invalid_data("data error");
    case Z_STREAM_ERROR: return invalid_data("stream error");
    case Z_NEED_DICT: return invalid_data("need dictionary");
    default: return std::nullopt;
  }
}

// The new size of an output buffer of `size` bytes, growing by an estimate
// of the output still to come and never past limit + 1 bytes.
std::size_t grown_size(std::size_t size, std::uint64_t out_so_far, std::uint64_t in_consumed,
                       std::uint64_t in_left, std::size_t limit) {
  std::size_t estimate = 0;
  if (out_so_far != 0 && in_consumed != 0) {
    const double guess = static_cast<double>(out_so_far) / static_cast<double>(in_consumed) *
                         static_cast<double>(in_left) * 9.0 / 8.0;
    estimate = guess >= static_cast<double>(limit) ? limit + 1 : static_cast<std::size_t>(guess);
  }
  std::size_t increase = std::max(estimate, size);
  if (increase <= kMinGrowth) increase = kMinGrowth;
  const std::size_t cap = limit + 1;
  if (size >= cap) return size;
  return size + std::min(increase, cap - size);
}

}  // namespace

void InflaterDeleter::operator()(Inflater* inflater) const noexcept {
  inflateEnd(&inflater->stream);
  delete inflater;
}

// [SECTION] pool

InflaterPtr ZlibPool::take() noexcept {
  if (tls_idle_inflater) {
    InflaterPtr inflater = std::move(tls_idle_inflater);
    inflateReset(&inflater->stream);
    return inflater;
  }
  auto* raw = new (std::nothrow) Inflater;
  if (raw == nullptr) return nullptr;
  const int result = inflateInit2(&raw->stream, 15);
  if (result == Z_MEM_ERROR) {
    delete raw;
    return nullptr;
  }
  if (result != Z_OK) {
    delete raw;
    std::fprintf(stderr, "failed to create a zlib inflater\n");
    std::terminate();
  }
  return InflaterPtr(raw);
}

void ZlibPool::give_back(InflaterPtr inflater) noexcept {
  if (!inflater) return;
  if (!tls_idle_inflater) tls_idle_inflater = std::move(inflater);
}

const Inflater* ZlibPool::idle() noexcept { return tls_idle_inflater.get(); }

// [SECTION] InflateReader

InflateReader::InflateReader(ByteView input, std::size_t initial_capacity, std::size_t growth_step,
                             std::size_t limit) noexcept
    : input_(input),
      initial_capacity_(std::min(initial_capacity, limit + 1)),
      growth_step_(growth_step),
      limit_(limit),
      inflater_(ZlibPool::take()) {
  inflater_missing_ = inflater_ == nullptr;
}

InflateReader::~InflateReader() { release(); }

void InflateReader::release() noexcept { ZlibPool::give_back(std::move(inflater_)); }

std::expected<void, IoError> InflateReader::read() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return read_unguarded(); }, inflate_out_of_memory);
}

std::expected<void, IoError> InflateReader::read_unguarded() {
  if (consumed_ > 0) {
    std::memmove(out_.data(), out_.data() + consumed_, filled_ - consumed_);
    filled_ -= consumed_;
    consumed_ = 0;
  }
  if (inflater_missing_) return std::unexpected(inflate_out_of_memory());
  if (!inflater_) return std::unexpected(IoError::of_kind(IoKind::Other, "InflateReader used after pool return"));
  if (out_.empty()) {
    out_.resize(std::max<std::size_t>(initial_capacity_, 1));
  } else if (filled_ == out_.size()) {
    out_.resize(out_.size() + std::max<std::size_t>(growth_step_, 1));
  }

  z_stream& zs = inflater_->stream;
  const std::size_t in_before = input_pos_;
  const std::size_t avail_in = std::min<std::size_t>(input_.size() - input_pos_, UINT32_MAX);
  const std::size_t avail_out = std::min<std::size_t>(out_.size() - filled_, UINT32_MAX);
  zs.next_in = const_cast<Bytef*>(input_.data() + input_pos_);
  zs.avail_in = static_cast<uInt>(avail_in);
  zs.next_out = out_.data() + filled_;
  zs.avail_out = static_cast<uInt>(avail_out);
  const int result = inflate(&zs, Z_NO_FLUSH);
  const std::size_t used_in = avail_in - zs.avail_in;
  const std::size_t produced = avail_out - zs.avail_out;
  input_pos_ += used_in;
  filled_ += produced;
  total_out_ += produced;

  if (result == Z_STREAM_END) {
    input_finished_ = true;
    stream_ended_ = true;
  } else if (const auto failure = zlib_failure(result)) {
    return std::unexpected(*failure);
  }
  if (total_out_ > limit_) return std::unexpected(limit_error(limit_));
  if (produced == 0 && !stream_ended_) {
    if (input_pos_ == input_.size()) {
      input_finished_ = true;
    } else if (input_pos_ == in_before) {
      return std::unexpected(invalid_data("zlib stream stalled (no progress)"));
    }
  }
  return {};
}

void InflateReader::grow_toward_limit() {
  out_.resize(grown_size(out_.size(), total_out_, input_pos_, input_.size() - input_pos_, limit_));
}

std::expected<Bytes, IoError> InflateReader::read_to_end() noexcept {
  auto result = ferrule::ferrobase::support::guard_allocation([this] { return read_to_end_unguarded(); }, inflate_out_of_memory);
  release();
  return result;
}

std::expected<Bytes, IoError> InflateReader::read_to_end_unguarded() {
  if (inflater_missing_) return std::unexpected(inflate_out_of_memory());
  if (out_.empty()) out_.resize(std::max<std::size_t>(initial_capacity_, 1));
  while (!input_finished_) {
    if (filled_ == out_.size()) {
      if (out_.size() > limit_) return std::unexpected(limit_error(limit_));
      grow_toward_limit();
    }
    ORVO_TRY_VOID(read_unguarded());
  }
  if (!stream_ended_) return std::unexpected(invalid_data("zlib stream truncated (no terminator)"));
  Bytes out(out_.begin() + static_cast<std::ptrdiff_t>(consumed_), out_.begin() + static_cast<std::ptrdiff_t>(filled_));
  return out;
}

// [SECTION] whole streams

namespace {

// Inflates all of `input` with `zs`, which the caller takes from the pool and
// gives back.
[[nodiscard]] std::expected<Bytes, IoError> inflate_whole(z_stream& zs, ByteView input, std::size_t limit) {
  Bytes out(std::min(std::max<std::size_t>(2 * input.size(), kMinGrowth), limit + 1));
  std::size_t filled = 0;
  std::size_t in_pos = 0;
  while (true) {
    const std::size_t avail_in = std::min<std::size_t>(input.size() - in_pos, UINT32_MAX);
    const std::size_t avail_out = std::min<std::size_t>(out.size() - filled, UINT32_MAX);
    zs.next_in = const_cast<Bytef*>(input.data() + in_pos);
    zs.avail_in = static_cast<uInt>(avail_in);
    zs.next_out = out.data() + filled;
    zs.avail_out = static_cast<uInt>(avail_out);
    const int result = inflate(&zs, Z_FINISH);
    const std::size_t used_in = avail_in - zs.avail_in;
    const std::size_t produced = avail_out - zs.avail_out;
    in_pos += used_in;
    filled += produced;
    if (auto failure = zlib_failure(result)) return std::unexpected(std::move(*failure));
    if (filled > limit) return std::unexpected(limit_error(limit));
    if (result == Z_STREAM_END) break;
    if (result == Z_BUF_ERROR && used_in == 0 && produced == 0) {
      return std::unexpected(invalid_data("zlib stream truncated (no progress)"));
    }
    if (filled == out.size()) out.resize(grown_size(out.size(), filled, in_pos, input.size() - in_pos, limit));
  }
  out.resize(filled);
  return out;
}

}  // namespace

std::expected<Bytes, IoError> decompress_zlib(ByteView input, std::size_t limit) noexcept {
  InflaterPtr inflater = ZlibPool::take();
  if (!inflater) return std::unexpected(inflate_out_of_memory());
  auto result = ferrule::ferrobase::support::guard_allocation([&] { return inflate_whole(inflater->stream, input, limit); },
                                         inflate_out_of_memory);
  ZlibPool::give_back(std::move(inflater));
  return result;
}

BinaryResult<SharedBytes> unpack_frame(const SharedBytes& frame) noexcept {
  return ferrule::ferrobase::support::guard_allocation(
      [&frame]() -> BinaryResult<SharedBytes> {
        if (frame.empty()) return std::unexpected(BinaryError::empty_data());
        if ((frame[0] & wire::kCompressedFlag) == 0) return frame.slice_from(1);
        ORVO_TRY_MAP(inflated, decompress_zlib(frame.span().subspan(1), kMaxInflatedPayload),
                     BinaryError::zlib_from_io);
        return SharedBytes(std::move(inflated));
      },
      [] { return BinaryError::out_of_memory(); });
}

}  // namespace ferrule::ferrobase::binary
