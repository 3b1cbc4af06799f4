#include "src/background/jobs.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "framework/log/panic.h"
#include "src/pdf/page_count.h"
#include "src/time/local_day.h"

namespace orvo::background {

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    if (!name.empty()) framework::log::set_current_thread_name(name);
    body();
  });
}

// [SECTION] clock format

std::thread start_clock_format_thread() {
  return spawn_named("clock-format", [] { (void)time::clock_format(); });
}

// [SECTION] geolocation

LocationOutcome locate(std::chrono::steady_clock::time_point /*deadline*/) {
  return std::unexpected(std::string("the location service is unavailable"));
}

std::thread start_geolocation_thread(ReplySender<LocationOutcome> reply, framework::shell::Waker waker) {
  return start_job_thread<LocationOutcome>(
      "geolocation", [] { return locate(std::chrono::steady_clock::now() + kLocateDeadline); }, std::move(reply),
      std::move(waker));
}

// [SECTION] PDF page count

std::optional<std::uint32_t> count_pdf_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kPdfCountLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return pdf::page_count(bytes);
}

std::thread start_pdf_count_thread(std::filesystem::path path,
                                   std::shared_ptr<OnceCell<std::optional<std::uint32_t>>> cell,
                                   std::function<void()> repaint) {
  return spawn_named({}, [path = std::move(path), cell = std::move(cell), repaint = std::move(repaint)] {
    const auto count = count_pdf_file(path);
    cell->set(count);
    if (count && repaint) repaint();
  });
}

// [SECTION] GIF previews

std::string safe_file_token(std::string_view text) {
  std::string token;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool alnum = (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || (lead >= '0' && lead <= '9');
    token += alnum ? static_cast<char>(lead) : '_';
    std::size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    i += length;
  }
  return token;
}

std::string preview_file_name(std::string_view result_id) { return safe_file_token(result_id) + ".jpg"; }

std::string preview_address(std::string_view result_id) { return "bytes://klipy/" + safe_file_token(result_id); }

}  // namespace orvo::background
