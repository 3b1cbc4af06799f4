// blocking_http_client.cpp - the libcurl exchanges of BlockingHttpClient.
//
// [SECTION] reading response bodies
// [SECTION] execute on the blocking pool
// [SECTION] streaming download
// [SECTION] streaming upload
#include "ferrule/http_clients/http-client/src/blocking_http_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/http_clients/http-client/src/detail/curl_request.h"
#include "ferrule/ferrobase/support/context_shutdown.h"

namespace ferrule::http_clients::http_client {
namespace {

using Result = std::expected<HttpResponse, HttpError>;

/// Most bytes the download reader stages between two reads (one chunk of
/// the connection's input buffer).
constexpr long kDefaultChunk = 16'384;

bool is_success(long status) { return status >= 200 && status <= 299; }

// [SECTION] reading response bodies

/// The body of a response read into memory: the whole body (at most `limit`
/// bytes) for 200..299, at most min(limit, 64 KiB) otherwise.
struct BodySink {
  CURL* easy = nullptr;
  std::uint64_t limit = 0;
  std::vector<std::uint8_t> body;
  bool too_large = false;
  bool capped = false;

  static std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const long status = detail::status_of(sink.easy);
    const bool ok = is_success(status);
    const auto cap = ok ? sink.limit : std::min<std::uint64_t>(sink.limit, kMaxErrorBodySize);
    if (sink.body.size() + size > cap) {
      if (ok) {
        sink.too_large = true;
        return 0;  // aborts the transfer
      }
      sink.body.insert(sink.body.end(), data, data + (cap - sink.body.size()));
      sink.capped = true;
      return 0;  // enough of an error page: stop reading
    }
    sink.body.insert(sink.body.end(), data, data + size);
    return size;
  }
};

/// The outcome of a transfer whose body went into `sink`.
Result finish(const detail::Transfer& transfer, CURLcode code, BodySink& sink) {
  const long status = detail::status_of(transfer.easy.get());
  if (sink.too_large)
    return std::unexpected(HttpError{fmt::format("response body is larger than the limit of {} bytes", sink.limit)});
  if (code != CURLE_OK) {
    // An error while reading the body of a response outside 200..299 is
    // ignored: what was read is the body. Redirects are not final answers.
    const bool body_of_error_page = status >= 400 || (status >= 100 && status < 200 && status != 101);
    if (!sink.capped && !body_of_error_page) return std::unexpected(transfer.error_of(code));
  }
  return HttpResponse{std::move(sink.body), static_cast<std::uint16_t>(status)};
}

/// The limits of one exchange: the request's own, else the defaults.
struct Limits {
  std::uint64_t body_bytes;
  std::chrono::milliseconds time;
};

/// One whole exchange of execute, on a thread that may block.
Result run_exchange(const HttpAgent& agent, HttpRequest request, std::atomic<bool>& pool_used, Limits defaults) {
  const bool is_post = request.method == "POST";
  if (!is_post && request.method != "GET")
    return std::unexpected(HttpError{fmt::format("Unsupported HTTP method: {}", request.method)});
  const Limits limits{request.max_body_bytes.value_or(defaults.body_bytes), request.time_limit.value_or(defaults.time)};
  if (limits.body_bytes > kMaxInMemoryBodyLimit) {
    return std::unexpected(HttpError{fmt::format(
        "a body limit of {} bytes is above the {} bytes read into memory; use a streaming download",
        limits.body_bytes, kMaxInMemoryBodyLimit)});
  }
  auto transfer = detail::prepare(agent, request, {}, limits.time);
  detail::mark_pool_use(request, pool_used);
  ORVO_TRY(prepared, std::move(transfer));
  CURL* easy = prepared.easy.get();
  const auto body = is_post && request.body ? *request.body : SharedBytes();
  if (is_post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  BodySink sink{easy, limits.body_bytes, {}, false, false};
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BodySink::on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const auto code = curl_easy_perform(easy);
  return finish(prepared, code, sink);
}

// [SECTION] streaming download

/// Pulls a response body from its connection: libcurl runs only inside
/// read(), writes straight into the caller's buffer, and pauses when the
/// buffer is full, so at most one chunk waits between two reads. A body
/// longer than the limit fails the read that would pass it.
class CurlDownload final : public BodyReader {
 public:
  CurlDownload(detail::Transfer transfer, std::uint64_t limit) : transfer_(std::move(transfer)), limit_(limit) {
    multi_ = curl_multi_init();
    CURL* easy = transfer_.easy.get();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlDownload::on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (multi_ != nullptr) curl_multi_add_handle(multi_, easy);
  }
  ~CurlDownload() override {
    if (multi_ == nullptr) return;
    curl_multi_remove_handle(multi_, transfer_.easy.get());
    curl_multi_cleanup(multi_);
  }
  CurlDownload(const CurlDownload&) = delete;
  CurlDownload& operator=(const CurlDownload&) = delete;

  /// Runs the transfer until the response has arrived (its first body bytes
  /// or its end). The status, or the transfer's error.
  std::expected<std::uint16_t, HttpError> start() {
    if (multi_ == nullptr) return std::unexpected(HttpError{"could not create an HTTP transfer"});
    while (staged_.empty() && !done_) {
      ORVO_TRY_VOID(pump());
    }
    const long status = detail::status_of(transfer_.easy.get());
    // A transfer that failed after its response arrived reports the error
    // through read(), once the bytes that did arrive have been taken. One
    // that got no response, or only a redirect it could not follow, fails
    // now.
    const bool no_final_response = status == 0 || (status >= 300 && status <= 399);
    if (done_ && result_ != CURLE_OK && no_final_response) return std::unexpected(transfer_.error_of(result_));
    // A successful response that announces more than the limit fails now.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer_.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (is_success(status) && announced > 0 && static_cast<std::uint64_t>(announced) > limit_) return too_large();
    return static_cast<std::uint16_t>(status);
  }

  std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    if (delivered_ == limit_) {
      // At the limit the body must end here: one byte more is an error.
      std::uint8_t probe = 0;
      ORVO_TRY(more, pull({&probe, 1}));
      if (more > 0) return too_large();
      return 0;
    }
    const auto room = std::min<std::uint64_t>(buffer.size(), limit_ - delivered_);
    ORVO_TRY(n, pull(buffer.first(static_cast<std::size_t>(room))));
    delivered_ += n;
    return n;
  }

 private:
  [[nodiscard]] std::unexpected<HttpError> too_large() const {
    return std::unexpected(HttpError{fmt::format("response body is larger than the limit of {} bytes", limit_)});
  }

  /// Fills the start of `target` with the next body bytes; 0 at the end.
  std::expected<std::size_t, HttpError> pull(std::span<std::uint8_t> target) {
    target_ = target;
    filled_ = 0;
    // Bytes staged by an earlier chunk go first.
    const auto from_stage = std::min(staged_.size() - staged_offset_, target_.size());
    if (from_stage > 0) std::memcpy(target_.data(), staged_.data() + staged_offset_, from_stage);
    staged_offset_ += from_stage;
    filled_ = from_stage;
    if (staged_offset_ == staged_.size()) {
      staged_.clear();
      staged_offset_ = 0;
    }
    while (filled_ == 0 && !done_) {
      if (paused_) {
        paused_ = false;
        curl_easy_pause(transfer_.easy.get(), CURLPAUSE_CONT);
      }
      ORVO_TRY_VOID(pump());
    }
    const auto n = filled_;
    target_ = {};
    filled_ = 0;
    if (n == 0 && result_ != CURLE_OK) return std::unexpected(transfer_.error_of(result_));
    return n;
  }

  static std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
    auto& self = *static_cast<CurlDownload*>(user);
    if (size <= self.target_.size() - self.filled_) {
      if (size > 0) std::memcpy(self.target_.data() + self.filled_, data, size);
      self.filled_ += size;
      return size;
    }
    if (self.filled_ == 0 && self.staged_.empty()) {
      // A chunk larger than the caller's buffer: keep it for the next reads.
      const auto direct = self.target_.size();
      if (direct > 0) std::memcpy(self.target_.data(), data, direct);
      self.filled_ = direct;
      self.staged_.assign(data + direct, data + size);
      self.staged_offset_ = 0;
      return size;
    }
    self.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }

  /// One step of the transfer; sets done_ when it has ended.
  std::expected<void, HttpError> pump() {
    int running = 0;
    if (const auto code = curl_multi_perform(multi_, &running); code != CURLM_OK)
      return std::unexpected(HttpError{curl_multi_strerror(code)});
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = true;
      result_ = message->data.result;
    }
    if (done_ || running == 0 || paused_) {
      if (running == 0) done_ = true;
      return {};
    }
    int ready = 0;
    curl_multi_poll(multi_, nullptr, 0, 1000, &ready);
    return {};
  }

  detail::Transfer transfer_;
  CURLM* multi_ = nullptr;
  std::uint64_t limit_;
  std::uint64_t delivered_ = 0;
  std::span<std::uint8_t> target_;
  std::size_t filled_ = 0;
  std::vector<std::uint8_t> staged_;
  std::size_t staged_offset_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

// [SECTION] streaming upload

/// Feeds libcurl from the caller's reader, refusing more than declared.
struct UploadSource {
  BodyReader* reader = nullptr;
  std::uint64_t remaining = 0;
  std::optional<HttpError> error;

  static std::size_t on_read(char* buffer, std::size_t, std::size_t size, void* user) {
    auto& source = *static_cast<UploadSource*>(user);
    // Ask for one byte more than declared, so that a reader delivering
    // more is caught.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.remaining + 1));
    if (want == 0) return 0;
    auto got = source.reader->read({reinterpret_cast<std::uint8_t*>(buffer), want});
    if (!got) {
      source.error = got.error();
      return CURL_READFUNC_ABORT;
    }
    if (*got > source.remaining) {
      source.error = HttpError{"the body reader delivered more than the declared content length"};
      return CURL_READFUNC_ABORT;
    }
    source.remaining -= *got;
    return *got;
  }
};

}  // namespace

// [SECTION] execute on the blocking pool

struct BlockingHttpClient::Pool {
  explicit Pool(std::size_t threads) : pool(threads == 0 ? 1 : threads) {}
  asio::thread_pool pool;
};

BlockingHttpClient::BlockingHttpClient(HttpAgent agent, BlockingOptions options)
    : agent_(std::move(agent)),
      options_(options),
      pool_used_(std::make_shared<std::atomic<bool>>(false)),
      pool_(std::make_unique<Pool>(options.pool_threads)) {}

// Waits for running exchanges of execute; they end at the latest with the
// agent's time-outs.
BlockingHttpClient::~BlockingHttpClient() = default;

std::shared_ptr<BlockingHttpClient> BlockingHttpClient::make_default() {
  return std::make_shared<BlockingHttpClient>(HttpAgent::library_default(), BlockingOptions{});
}

std::shared_ptr<BlockingHttpClient> BlockingHttpClient::with_agent(HttpAgent agent) {
  BlockingOptions options;
  options.report_pool_footprint = false;
  return std::make_shared<BlockingHttpClient>(std::move(agent), options);
}

namespace {

using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result)>;

/// A pool job's way back to its caller's runtime: the reply channel and the
/// work that keeps the runtime running until the answer is there. The
/// caller's io_context may shut down while the job runs; it then cuts the
/// route, and the job drops its answer instead of touching a runtime that is
/// gone.
class AnswerRoute final : public ferrule::ferrobase::support::ContextShutdownListener {
 public:
  AnswerRoute(const asio::any_io_executor& executor, std::shared_ptr<ReplyChannel> reply)
      : work_(asio::prefer(executor, asio::execution::outstanding_work.tracked)), reply_(std::move(reply)) {}

  /// Hands `result` over on the caller's runtime, unless the route was cut.
  /// The references to the runtime are handed over with it, so that the
  /// pool thread never touches the runtime once the answer is on its way.
  void deliver(Result result) {
    // Posting under the lock: the runtime cannot shut down in between.
    const std::lock_guard lock(mutex_);
    if (!work_) return;
    auto work = std::move(*work_);
    work_.reset();
    asio::post(work, [reply = std::move(reply_), result = std::move(result), work]() mutable {
      (void)reply->try_send(boost::system::error_code{}, std::move(result));
    });
  }

  void on_context_shutdown() noexcept override {
    std::unique_lock lock(mutex_);
    auto work = std::exchange(work_, std::nullopt);
    auto reply = std::move(reply_);
    lock.unlock();
  }

 private:
  std::mutex mutex_;
  std::optional<asio::any_io_executor> work_;
  std::shared_ptr<ReplyChannel> reply_;
};

}  // namespace

ferrule::ferrobase::support::Task<Result> BlockingHttpClient::execute(HttpRequest request) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  auto reply = std::make_shared<ReplyChannel>(executor, 1);
  // The job owns copies of all it needs: when the caller stops waiting the
  // exchange runs on to its end and its result is dropped.
  auto route = std::make_shared<AnswerRoute>(executor, reply);
  ferrule::ferrobase::support::notify_on_context_shutdown(executor, route);
  const Limits defaults{options_.body_limit, options_.time_limit};
  asio::post(pool_->pool, [route = std::move(route), agent = agent_, used = pool_used_, defaults,
                           request = std::move(request)]() mutable {
    Result result = std::unexpected(HttpError{"the HTTP job did not run"});
    try {
      result = run_exchange(agent, std::move(request), *used, defaults);
    } catch (const std::exception& e) {
      result = std::unexpected(HttpError{fmt::format("the HTTP job failed: {}", e.what())});
    }
    route->deliver(std::move(result));
  });
  auto [ec, result] = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(HttpError{fmt::format("the HTTP job failed: {}", ec.message())});
  co_return std::move(result);
}

std::expected<StreamingDownload, HttpError> BlockingHttpClient::download_stream(HttpRequest request) {
  if (request.method != "GET")
    return std::unexpected(HttpError{fmt::format("Streaming only supports GET, got: {}", request.method)});
  auto transfer = detail::prepare(agent_, request, {}, request.time_limit.value_or(options_.stream_time_limit));
  detail::mark_pool_use(request, *pool_used_);
  ORVO_TRY(prepared, std::move(transfer));
  curl_easy_setopt(prepared.easy.get(), CURLOPT_HTTPGET, 1L);
  auto reader =
      std::make_unique<CurlDownload>(std::move(prepared), request.max_body_bytes.value_or(options_.stream_body_limit));
  ORVO_TRY(status, reader->start());
  return StreamingDownload{std::move(reader), status};
}

std::expected<HttpResponse, HttpError> BlockingHttpClient::upload_stream(HttpRequest request,
                                                                        std::unique_ptr<BodyReader> body,
                                                                        std::uint64_t content_length) {
  if (request.method != "POST") {
    body.reset();
    return std::unexpected(HttpError{fmt::format("Upload streaming only supports POST, got: {}", request.method)});
  }
  auto transfer = detail::prepare(agent_, request, {fmt::format("content-length: {}", content_length)},
                                  request.time_limit.value_or(options_.stream_time_limit));
  detail::mark_pool_use(request, *pool_used_);
  ORVO_TRY(prepared, std::move(transfer));
  CURL* easy = prepared.easy.get();
  UploadSource source{body.get(), content_length, std::nullopt};
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content_length));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &UploadSource::on_read);
  curl_easy_setopt(easy, CURLOPT_READDATA, &source);
  BodySink sink{easy, request.max_body_bytes.value_or(options_.body_limit), {}, false, false};
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BodySink::on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const auto code = curl_easy_perform(easy);
  if (source.error) return std::unexpected(*source.error);
  return finish(prepared, code, sink);
}

std::optional<PoolFootprint> BlockingHttpClient::pool_footprint() const {
  if (!options_.report_pool_footprint) return std::nullopt;
  if (!pool_used()) return PoolFootprint{0, 0, std::nullopt};
  return PoolFootprint{3, 98'304, std::nullopt};
}

}  // namespace ferrule::http_clients::http_client
