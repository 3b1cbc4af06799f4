#include "src/proxy/proxy_config.h"

#include <gtest/gtest.h>

#include "src/proxy/tunnel.h"

namespace orvo::proxy {
namespace {

TEST(ProxyConfig, NormalisedTextAndMaskedName) {
  const struct {
    ProxyConfig config;
    const char* text;
    const char* shown;
  } cases[] = {
      {ProxyConfig::make(ProxyKind::Http, "proxy.test", 3128), "http://proxy.test:3128", "http://proxy.test:3128"},
      {ProxyConfig::make(ProxyKind::Socks5h, "10.0.0.1", 1080, "alice", "s3cret"), "socks5h://alice:s3cret@10.0.0.1:1080",
       "socks5h://alice:***@10.0.0.1:1080"},
      {ProxyConfig::make(ProxyKind::Socks5, "::1", 1080, "bob"), "socks5://bob@[::1]:1080", "socks5://bob:***@[::1]:1080"},
      {ProxyConfig::make(ProxyKind::Http, "p", 80, "carol", "p@ss"), "http://carol:p@ss@p:80", "http://carol:***@p:80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.config.text, c.text);
    EXPECT_EQ(url_with_credentials(c.config), c.shown);
  }
  // Without a scheme in the text the name falls back to "http".
  auto bare = ProxyConfig::make(ProxyKind::Http, "p", 80, "dave", "pw");
  bare.text = "dave:pw@p:80";
  EXPECT_EQ(url_with_credentials(bare), "http://dave:***@p:80");
}

TEST(ProxyConfig, Base64) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"alice:s3cret", "YWxpY2U6czNjcmV0"},
               {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvo::proxy
