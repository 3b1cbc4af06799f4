#include "framework/theme/font_scan.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "framework/log/log.h"
#include "framework/log/panic.h"

namespace framework::theme {

namespace {

std::mutex g_flags_mutex;
std::optional<FontFlags> g_flags;

}  // namespace

bool set_font_flags_if_empty(FontFlags flags) {
  const std::lock_guard lock(g_flags_mutex);
  if (g_flags) return false;
  g_flags = flags;
  return true;
}

std::optional<FontFlags> font_flags() {
  const std::lock_guard lock(g_flags_mutex);
  return g_flags;
}

std::size_t scan_system_fonts() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return 0;
  std::size_t count = 0;
  if (FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem)) count = static_cast<std::size_t>(fonts->nfont);
  FcConfigDestroy(config);
  return count;
}

void run_font_scan(bool use_inter) {
  const auto found = scan_system_fonts();
  log::debug("orvo::theme", "found {} system fonts (interface font: {})", found, use_inter ? "Inter" : "system");
  set_font_flags_if_empty({true, true, true, true});
}

void read_fonts_thread(bool use_inter) {
  try {
    std::thread([use_inter] {
      log::set_current_thread_name("font-scan");
      run_font_scan(use_inter);
    }).detach();
  } catch (const std::system_error& error) {
    log::warn("orvo::theme", "fonts are read when the window opens: {}", error.code().message());
  }
}

}  // namespace framework::theme
