// Picture lookups and picture changes: the stanzas and every answer form.
#include "ferrule/ferrobase/src/iq/picture/profile_picture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::picture {
namespace {

using binary::CompactText;
using binary::JidServer;
using binary::NodeBuilder;

const Jid kPicContact{.user = CompactText("15550001"), .server = JidServer::Pn};
const Jid kPicGroup{.user = CompactText("120363000000000001"), .server = JidServer::Group};

std::vector<std::pair<std::string, std::string>> pic_attrs(const Node& node) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : node.attrs) out.emplace_back(std::string_view(item.key), item.value.to_string());
  return out;
}

const Node& pic_only_child(const InfoQuery& iq) {
  const auto& children = std::get<std::vector<Node>>(*iq.content);
  EXPECT_EQ(children.size(), 1u);
  return children.front();
}

Node pic_answer(std::vector<Node> children) {
  auto builder = NodeBuilder("iq").attr("type", "result");
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::move(builder).build();
}

Node pic_node(std::vector<std::pair<std::string_view, std::string_view>> attrs,
              std::vector<Node> children = {}) {
  Node node(CompactText("picture"));
  for (const auto& [key, value] : attrs) node.attrs.insert(CompactText(key), CompactText(value));
  if (!children.empty()) node.content = std::move(children);
  return node;
}

Node pic_error(std::vector<std::pair<std::string_view, std::string_view>> attrs) {
  Node node(CompactText("error"));
  for (const auto& [key, value] : attrs) node.attrs.insert(CompactText(key), CompactText(value));
  return node;
}

TEST(ProfilePictureTest, FullQueryWritesItsAttributesInOrderWithTheToken) {
  ProfilePictureQuery query{.target = kPicContact,
                            .full_size = true,
                            .known_id = "123",
                            .common_gid = kPicGroup,
                            .invite = "inv",
                            .persona_id = "p1",
                            .tc_token = binary::Bytes{1, 2, 3},
                            .timeout = std::chrono::seconds(5)};
  const auto iq = build_query_iq(query);
  EXPECT_EQ(iq.namespace_, "w:profile:picture");
  EXPECT_EQ(iq.type, IqType::Get);
  EXPECT_EQ(iq.to, kPicContact);
  EXPECT_EQ(iq.timeout, std::chrono::nanoseconds(std::chrono::seconds(5)));
  const auto& picture = pic_only_child(iq);
  EXPECT_EQ(picture.tag.view(), "picture");
  EXPECT_EQ(pic_attrs(picture),
            (std::vector<std::pair<std::string, std::string>>{{"type", "image"},
                                                              {"query", "url"},
                                                              {"id", "123"},
                                                              {"common_gid", kPicGroup.to_string()},
                                                              {"invite", "inv"},
                                                              {"persona_id", "p1"}}));
  ASSERT_NE(picture.children(), nullptr);
  ASSERT_EQ(picture.children()->size(), 1u);
  EXPECT_EQ(picture.children()->front().tag.view(), "tctoken");
}

TEST(ProfilePictureTest, PreviewQueryWithoutOptionsHasTwoAttributesAndNoContent) {
  const auto iq = build_query_iq(ProfilePictureQuery{.target = kPicContact});
  EXPECT_FALSE(iq.timeout.has_value());
  const auto& picture = pic_only_child(iq);
  EXPECT_EQ(pic_attrs(picture),
            (std::vector<std::pair<std::string, std::string>>{{"type", "preview"}, {"query", "url"}}));
  EXPECT_FALSE(picture.content.has_value());
}

TEST(ProfilePictureTest, ParentGroupFormNeverCarriesTokenGroupOrInvite) {
  const auto iq = build_query_iq(ProfilePictureQuery{.target = kPicGroup,
                                                     .known_id = "9",
                                                     .common_gid = kPicGroup,
                                                     .invite = "inv",
                                                     .tc_token = binary::Bytes{1},
                                                     .via_parent_group = true});
  EXPECT_EQ(iq.namespace_, "w:g2");
  EXPECT_EQ(iq.to, kPicGroup);
  const auto& pictures = pic_only_child(iq);
  EXPECT_EQ(pictures.tag.view(), "pictures");
  ASSERT_NE(pictures.children(), nullptr);
  ASSERT_EQ(pictures.children()->size(), 1u);
  const auto& picture = pictures.children()->front();
  EXPECT_EQ(
      pic_attrs(picture),
      (std::vector<std::pair<std::string, std::string>>{
          {"parent_group_jid", kPicGroup.to_string()}, {"type", "preview"}, {"query", "url"}, {"id", "9"}}));
  EXPECT_FALSE(picture.content.has_value());
}

struct PicAnswerCase {
  const char* name;
  Node answer;
  bool known_id;
  std::variant<ProfilePictureResult, std::string> expected;
};

TEST(ProfilePictureTest, LookupAnswersGiveTheirResults) {
  const ProfilePicture plain{.id = "1", .url = "u"};
  const std::vector<PicAnswerCase> cases = {
      {"wrapped",
       pic_answer({NodeBuilder("pictures").children({pic_node({{"id", "1"}, {"url", "u"}})}).build()}), false,
       ProfilePictureResult(plain)},
      {"direct", pic_answer({pic_node({{"id", "1"}, {"url", "u"}})}), false, ProfilePictureResult(plain)},
      {"with path and hash",
       pic_answer({pic_node({{"id", "1"}, {"url", "u"}, {"direct_path", "/p"}, {"hash", "h"}})}), false,
       ProfilePictureResult(ProfilePicture{.id = "1", .url = "u", .direct_path = "/p", .hash = "h"})},
      {"empty, known id", pic_answer({}), true, PictureStatus::NotModified},
      {"empty, no known id", pic_answer({}), false, PictureStatus::NoPicture},
      {"no id or url, known id", pic_answer({pic_node({})}), true, PictureStatus::NotModified},
      {"url missing", pic_answer({pic_node({{"id", "1"}})}), false, PictureStatus::NoPicture},
      {"304 without known id", pic_answer({pic_node({{"status", "304"}})}), false,
       PictureStatus::NotModified},
      {"204 with known id", pic_answer({pic_node({{"status", "204"}})}), true, PictureStatus::NoPicture},
      {"status 500", pic_answer({pic_node({{"status", "500"}})}), false,
       std::string("Profile picture server error: status 500")},
      {"status 405", pic_answer({pic_node({{"status", "405"}})}), false,
       std::string("Profile picture not allowed: status 405")},
      {"status 200 goes on", pic_answer({pic_node({{"status", "200"}, {"id", "1"}, {"url", "u"}})}), false,
       ProfilePictureResult(plain)},
      {"status 3040 goes on", pic_answer({pic_node({{"status", "3040"}, {"id", "1"}, {"url", "u"}})}), false,
       ProfilePictureResult(plain)},
      {"error 404", pic_answer({pic_node({}, {pic_error({{"code", "404"}})})}), true,
       PictureStatus::NoPicture},
      {"error 401", pic_answer({pic_node({}, {pic_error({{"code", "401"}})})}), false,
       PictureStatus::NotAuthorized},
      {"error 403 beats status, id and url",
       pic_answer({pic_node({{"status", "304"}, {"id", "1"}, {"url", "u"}}, {pic_error({{"code", "403"}})})}),
       false, PictureStatus::NotAuthorized},
      {"error 429", pic_answer({pic_node({}, {pic_error({{"code", "429"}})})}), false,
       PictureStatus::RateLimited},
      {"error 500 x", pic_answer({pic_node({}, {pic_error({{"code", "500"}, {"text", "x"}})})}), false,
       std::string("Profile picture error 500: x")},
      {"error without attributes", pic_answer({pic_node({}, {pic_error({})})}), false,
       std::string("Profile picture error 0: unknown error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfilePictureQuery query{.target = kPicContact};
    if (c.known_id) query.known_id = "old";
    const auto result = parse_query_response(query, c.answer);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *text);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, std::get<ProfilePictureResult>(c.expected));
    }
  }
}

TEST(ProfilePictureTest, SetRequestsGoToTheGroupOrTheServer) {
  const auto upload = build_set_iq(SetPictureRequest{.picture = binary::Bytes{9, 8}, .target = kPicGroup});
  EXPECT_EQ(upload.namespace_, "w:profile:picture");
  EXPECT_EQ(upload.type, IqType::Set);
  EXPECT_EQ(upload.to, kPicGroup);
  const auto& picture = pic_only_child(upload);
  EXPECT_EQ(pic_attrs(picture), (std::vector<std::pair<std::string, std::string>>{{"type", "image"}}));
  EXPECT_EQ(std::get<binary::Bytes>(*picture.content), (binary::Bytes{9, 8}));

  const auto removal = build_set_iq(SetPictureRequest{});
  EXPECT_EQ(removal.to, server_jid());
  EXPECT_FALSE(removal.content.has_value());
}

TEST(ProfilePictureTest, SetAnswersGiveTheNewIdOrTheirTexts) {
  const SetPictureRequest upload{.picture = binary::Bytes{1}};
  const SetPictureRequest removal{};
  struct Case {
    const char* name;
    const SetPictureRequest* request;
    Node answer;
    std::string expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"upload with id", &upload, pic_answer({pic_node({{"id", "77"}})}), "77", true},
      {"upload without child", &upload, pic_answer({}), "Set picture response missing 'picture' child",
       false},
      {"upload without id", &upload, pic_answer({pic_node({})}),
       "Set picture response missing 'id' attribute", false},
      {"removal without child", &removal, pic_answer({}), "", true},
      {"removal without id", &removal, pic_answer({pic_node({})}), "", true},
      {"removal with id", &removal, pic_answer({pic_node({{"id", "5"}})}), "5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_set_response(*c.request, c.answer);
    ASSERT_EQ(result.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *result : result.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::picture
