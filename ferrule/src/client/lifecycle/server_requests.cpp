#include "ferrule/src/client/lifecycle/server_requests.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::GeneralError;

const Node* child_named(const Node& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  for (const auto& child : *children) {
    if (child.tag == tag) return &child;
  }
  return nullptr;
}

std::optional<std::string> text_attr(const Node& node, std::string_view key) {
  auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return std::string(value->view());
}

std::optional<std::uint32_t> u32_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  const auto text = value->view();
  std::uint32_t number = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return number;
}

}  // namespace

InfoQuery build_props_request(std::optional<std::string> hash, std::optional<std::uint32_t> refresh_id) {
  auto props = NodeBuilder("props").attr("protocol", "1");
  if (hash) props = std::move(props).attr("hash", *hash);
  if (refresh_id) props = std::move(props).attr_u64("refresh_id", *refresh_id);
  return ferrule::ferrobase::iq::new_get("abt", ferrule::ferrobase::iq::server_jid(),
                                         std::vector<Node>{std::move(props).build()});
}

std::expected<PropsAnswer, GeneralError> parse_props_answer(const Node& answer) {
  const Node* props = child_named(answer, "props");
  if (props == nullptr) return std::unexpected(GeneralError::msg("<props> child not found"));
  PropsAnswer parsed;
  parsed.hash = text_attr(*props, "hash");
  const auto delta = props->attr_str("delta_update");
  parsed.delta_update = delta && delta->view() == "true";
  parsed.refresh = text_attr(*props, "refresh");
  parsed.refresh_id = text_attr(*props, "refresh_id");
  parsed.ab_key = text_attr(*props, "ab_key");
  const auto* children = props->children();
  if (children == nullptr) return parsed;
  for (const auto& child : *children) {
    if (child.tag != "prop") continue;
    const auto code = u32_attr(child, "config_code");
    auto value = text_attr(child, "config_value");
    const bool fits = parsed.properties.size() < kMaxPropsPerAnswer;
    if (!code || !value || value->size() > kMaxPropValueBytes || !fits) {
      ++parsed.skipped;
      continue;
    }
    parsed.properties.push_back(AbProp{*code, std::move(*value)});
  }
  return parsed;
}

PropsAnswer props_answer_from(ferrule::ferrobase::iq::props::PropsResponse response) {
  PropsAnswer answer;
  answer.hash = std::move(response.hash);
  answer.delta_update = response.delta_update;
  if (response.refresh) answer.refresh = std::to_string(*response.refresh);
  if (response.refresh_id) answer.refresh_id = std::to_string(*response.refresh_id);
  answer.ab_key = std::move(response.ab_key);
  answer.properties.reserve(response.props.size());
  for (auto& entry : response.props) {
    if (entry.config_value.size() > kMaxPropValueBytes) {
      ++answer.skipped;
      continue;
    }
    answer.properties.push_back(AbProp{entry.config_code, std::move(entry.config_value)});
  }
  return answer;
}

InfoQuery build_privacy_request() {
  return ferrule::ferrobase::iq::new_get("privacy", ferrule::ferrobase::iq::server_jid(),
                                         std::vector<Node>{NodeBuilder("privacy").build()});
}

std::expected<std::vector<PrivacySetting>, GeneralError> parse_privacy_settings(const Node& answer) {
  std::vector<PrivacySetting> settings;
  const Node* privacy = child_named(answer, "privacy");
  if (privacy == nullptr || privacy->children() == nullptr) return settings;
  for (const auto& category : *privacy->children()) {
    if (category.tag != "category") continue;
    auto name = text_attr(category, "name");
    if (!name) return std::unexpected(GeneralError::msg("missing name in category"));
    auto value = text_attr(category, "value");
    if (!value) return std::unexpected(GeneralError::msg("missing value in category"));
    if (settings.size() == kMaxPrivacyCategories) break;
    settings.push_back(PrivacySetting{std::move(*name), std::move(*value)});
  }
  return settings;
}

bool read_receipts_disabled(const std::vector<PrivacySetting>& settings) {
  for (const auto& setting : settings) {
    if (setting.category == "readreceipts") return setting.value == "none";
  }
  return false;
}

InfoQuery build_mode_request(bool active) {
  return ferrule::ferrobase::iq::new_set("passive", ferrule::ferrobase::iq::server_jid(),
                                         std::vector<Node>{NodeBuilder(active ? "active" : "passive").build()});
}

std::expected<void, GeneralError> check_mode_answer(const Node& answer, bool active) {
  const std::string_view tag = active ? "active" : "passive";
  if (child_named(answer, tag) == nullptr) return std::unexpected(GeneralError::msg(fmt::format("<{}> child not found", tag)));
  return {};
}

}  // namespace ferrule::client::lifecycle
