// The media connection request and the reading of its answer: the token and
// lifetimes, hosts primary first, what is tolerated and what fails.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/media_conn/media_conn.h"

namespace ferrule::ferrobase::iq::media_conn {
namespace {

using binary::NodeBuilder;

Node host(std::string_view name, std::optional<std::string_view> type) {
  auto builder = NodeBuilder("host").attr("hostname", name);
  if (type) builder = std::move(builder).attr("type", *type);
  return std::move(builder).build();
}

Node response(std::vector<Node> children) { return NodeBuilder("iq").attr("type", "result").children(std::move(children)).build(); }

std::vector<std::string> names(const MediaConn& conn) {
  std::vector<std::string> out;
  for (const auto& item : conn.hosts) out.push_back(item.hostname);
  return out;
}

TEST(MediaConnTest, RequestIsASetWithOneEmptyMediaConn) {
  const auto request = build_request();
  EXPECT_EQ(request.namespace_, "w:m");
  EXPECT_EQ(request.type, IqType::Set);
  EXPECT_EQ(request.to, server_jid());
  const auto& content = std::get<std::vector<Node>>(*request.content);
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(std::string_view(content[0].tag), "media_conn");
  EXPECT_TRUE(content[0].attrs.empty());
  EXPECT_FALSE(content[0].content);
}

TEST(MediaConnTest, AuthAloneGivesDefaults) {
  const auto conn = parse_response(response({NodeBuilder("media_conn").attr("auth", "tok").build()}));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(*conn, (MediaConn{.auth = "tok", .ttl = 0, .auth_ttl = std::nullopt, .max_buckets = std::nullopt, .hosts = {}}));
}

TEST(MediaConnTest, NumbersAreReadAndUnreadableOnesCountAsAbsent) {
  const auto conn = parse_response(response({NodeBuilder("media_conn")
                                                 .attr("auth", "tok")
                                                 .attr("ttl", "300")
                                                 .attr("auth_ttl", "abc")
                                                 .attr("max_buckets", "+12")
                                                 .build()}));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->ttl, 300u);
  EXPECT_FALSE(conn->auth_ttl);
  EXPECT_EQ(conn->max_buckets, 12u);
  const auto bad_ttl = parse_response(response({NodeBuilder("media_conn").attr("auth", "t").attr("ttl", "abc").build()}));
  ASSERT_TRUE(bad_ttl.has_value());
  EXPECT_EQ(bad_ttl->ttl, 0u);
}

TEST(MediaConnTest, PrimaryHostsComeFirstInDocumentOrder) {
  const auto conn = parse_response(response(
      {NodeBuilder("media_conn")
           .attr("auth", "tok")
           .children({host("a", "fallback"), host("b", "primary"), host("c", std::nullopt), NodeBuilder("host").build(),
                      host("d", "fallback"), host("e", "edge"), NodeBuilder("other").attr("hostname", "x").build()})
           .build()}));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(names(*conn), (std::vector<std::string>{"b", "c", "a", "d", "e"}));
  EXPECT_EQ(conn->hosts[4].type, MediaHostType::Other);
  EXPECT_EQ(conn->hosts[4].other_type, "edge");
}

TEST(MediaConnTest, HostReaderKeepsAddressesAndMediaKinds) {
  const auto host_node = NodeBuilder("host")
                             .attr("hostname", "mm1")
                             .attr("fallback_hostname", "mm2")
                             .attr("ip4", "192.0.2.1")
                             .attr("download_buckets", "0,1")
                             .children({NodeBuilder("download").children({NodeBuilder("image").build()}).build()})
                             .build();
  const auto parsed = parse_host(host_node.as_ref());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->fallback_hostname, "mm2");
  EXPECT_EQ(parsed->ip4, "192.0.2.1");
  EXPECT_FALSE(parsed->ip6);
  EXPECT_EQ(parsed->download, (std::vector<std::string>{"image"}));
  EXPECT_TRUE(parsed->upload.empty());
  EXPECT_EQ(parsed->download_buckets, "0,1");
  EXPECT_EQ(parse_host(NodeBuilder("host").build().as_ref()).error().message(), "missing hostname attribute");
}

TEST(MediaConnTest, FailuresNameWhatIsMissing) {
  EXPECT_EQ(parse_response(response({NodeBuilder("other").build()})).error().message(),
            "Missing media_conn node in response");
  EXPECT_EQ(parse_response(NodeBuilder("iq").build()).error().message(), "Missing media_conn node in response");
  const auto second_has_auth = parse_response(
      response({NodeBuilder("media_conn").build(), NodeBuilder("media_conn").attr("auth", "tok").build()}));
  ASSERT_FALSE(second_has_auth.has_value());
  EXPECT_EQ(second_has_auth.error().message(), "Missing 'auth' attribute in media_conn response");
  EXPECT_EQ(second_has_auth.error().debug_string(), "MissingAuth");
  const auto others_around =
      parse_response(response({NodeBuilder("x").build(), NodeBuilder("media_conn").attr("auth", "tok").build(),
                               NodeBuilder("media_conn").build()}));
  EXPECT_TRUE(others_around.has_value());
}

TEST(MediaConnTest, HostsBeyondTheCapAreNotRead) {
  std::vector<Node> hosts;
  for (std::size_t i = 0; i < kMaxHosts + 10; ++i) hosts.push_back(host("h" + std::to_string(i), "fallback"));
  hosts.push_back(host("late-primary", "primary"));
  const auto conn =
      parse_response(response({NodeBuilder("media_conn").attr("auth", "tok").children(std::move(hosts)).build()}));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->hosts.size(), kMaxHosts);
  EXPECT_EQ(conn->hosts.front().hostname, "h0");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::media_conn

namespace ferrule::ferrobase::iq::media_conn {
namespace {

TEST(MediaHostEntriesTest, RefusedHostsAndOtherTagsArePassedOver) {
  const auto list = binary::NodeBuilder("media_conn")
                        .children({binary::NodeBuilder("host").attr("hostname", "a.example").build(),
                                   binary::NodeBuilder("host").attr("type", "fallback").build(),
                                   binary::NodeBuilder("note").attr("hostname", "n.example").build(),
                                   binary::NodeBuilder("host").attr("hostname", "c.example").attr("type", "x").build()})
                        .build();
  const auto ref = list.as_ref();
  auto hosts = host_entries(*ref.children(), "host");
  std::vector<std::string> seen;
  while (auto next = hosts.next()) seen.push_back(next->hostname);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.example", "c.example"}));
  EXPECT_FALSE(hosts.next().has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::media_conn
