// Process entry: opens the main window and runs it until it closes.
#include <cstdio>

#include "framework/shell/toolkit.h"

namespace {

// The interface before any account is linked: an empty frame.
class EmptyWindow : public framework::shell::WindowApp {
 public:
  void update(ImGuiContext&) override {}
  std::array<float, 4> clear_color() const override {
    // (12, 12, 12) at alpha 180, premultiplied.
    constexpr float alpha = 180.f / 255.f;
    constexpr float level = 12.f / 255.f * alpha;
    return {level, level, level, alpha};
  }
};

}  // namespace

int main() {
  EmptyWindow app;
  auto result = framework::shell::run_window(framework::shell::WindowOptions{}, app);
  if (!result) {
    std::fprintf(stderr, "orvo: %s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
