#include "src/main/cli.h"
#include "src/main/developer_options.h"

#include <gtest/gtest.h>

namespace orvo::main {
namespace {

std::expected<Cli, CliExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/orvo");
  return parse_cli(args);
}

TEST(Cli, NoArgumentsMeansNothingSet) {
  const auto cli = parse({});
  ASSERT_TRUE(cli);
  EXPECT_FALSE(cli->verbose || cli->start_hidden || cli->toast_activated || cli->after_update || cli->reload_themes);
  EXPECT_FALSE(cli->target);
  EXPECT_FALSE(cli->demo_size);
}

TEST(Cli, ReadsFlagsValuesTargetAndSubcommand) {
  const auto cli = parse({"-v", "--start-hidden", "--toast-activated", "--after-update", "--demo-size", "800x600",
                          "+49 151 2345678"});
  ASSERT_TRUE(cli);
  EXPECT_TRUE(cli->verbose && cli->start_hidden && cli->toast_activated && cli->after_update);
  EXPECT_EQ(cli->demo_size, "800x600");
  EXPECT_EQ(cli->target, "+49 151 2345678");
  EXPECT_TRUE(parse({"--verbose"})->verbose);
  EXPECT_TRUE(parse({"reload-themes"})->reload_themes);
  EXPECT_FALSE(parse({"reload-themes"})->target);
}

TEST(Cli, ParseErrorsEndWithStatusTwoOnTheErrorOutput) {
  const std::vector<std::vector<std::string>> bad = {
      {"--demo-size"}, {"+49", "151", "2345678"}, {"reload-themes", "extra"}, {"--unknown"}, {"-x"},
  };
  for (const auto& args : bad) {
    const auto cli = parse(args);
    ASSERT_FALSE(cli) << args.front();
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_FALSE(cli.error().to_stdout);
    EXPECT_NE(cli.error().text.find("Usage: orvo"), std::string::npos) << cli.error().text;
  }
}

TEST(Cli, HelpListsVisibleOptionsOnly) {
  const auto short_help = parse({"-h"});
  ASSERT_FALSE(short_help);
  EXPECT_EQ(short_help.error().status, 0);
  EXPECT_TRUE(short_help.error().to_stdout);
  const auto& text = short_help.error().text;
  for (const char* shown : {"A fast, native ZaravUzu client", "Log more from the ZaravUzu library", "--start-hidden",
                            "Screenshot window size as WxH logical points", "WxH", "TARGET", "reload-themes",
                            "A number, a `zu.link` link, or a `zaravuzu://` URI naming the chat to open. Brings the "
                            "running copy's window forward on that chat. A share link with a `text=` and no number "
                            "asks which chat the text goes to",
                            "Reload palettes in an already-running Orvo without showing its window"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  const auto long_help = parse({"--help"});
  ASSERT_FALSE(long_help);
  EXPECT_EQ(long_help.error().status, 0);
  EXPECT_NE(long_help.error().text.find("A native ZaravUzu client built with"), std::string::npos);
  for (const char* hidden : {"--toast-activated", "--after-update"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(long_help.error().text.find(hidden), std::string::npos) << hidden;
  }
  // The developer options have a group of their own, after the ordinary ones.
  const auto group = text.find("Developer options (the local test service):");
  ASSERT_NE(group, std::string::npos) << text;
  for (const char* developer : {"--dev-service-url", "--dev-noise-root-key", "--dev-tls-anchor"}) {
    EXPECT_GT(text.find(developer), group) << developer;
  }
  EXPECT_LT(text.find("--start-hidden"), group);
}

TEST(Cli, VersionPrintsNameAndVersion) {
  const auto version = parse({"--version"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().status, 0);
  EXPECT_EQ(version.error().text, "orvo 1.5.0\n");
}

TEST(Cli, EmbeddingArgumentIsRemovedInAnyCase) {
  EXPECT_EQ(strip_embedding_arg({"orvo", "-EMBEDDING", "/embedding", "--toast-activated"}),
            (std::vector<std::string>{"orvo", "--toast-activated"}));
  EXPECT_EQ(strip_embedding_arg({"orvo", "--embedding", "-Embeddings"}),
            (std::vector<std::string>{"orvo", "--embedding", "-Embeddings"}));
  const auto cli = parse_cli(strip_embedding_arg({"orvo", "-EMBEDDING"}));
  EXPECT_TRUE(cli);
}

// [SECTION] developer options

const std::string kRootKey = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
const std::string kAnchor = std::string(ORVO_TEST_DATA_DIR) + "/loopback_anchor.pem";

TEST(DeveloperOptions, AbsentInAnOrdinaryStart) {
  const auto cli = parse({"--start-hidden"});
  ASSERT_TRUE(cli);
  EXPECT_FALSE(cli->developer_service);
}

TEST(DeveloperOptions, NameTheLoopbackServiceItsRootKeyAndATrustAnchor) {
  const auto cli = parse({"--dev-service-url", "wss://127.0.0.1:8443/ws/chat?v=2", "--dev-noise-root-key", kRootKey,
                          "--dev-tls-anchor", kAnchor});
  ASSERT_TRUE(cli) << cli.error().text;
  ASSERT_TRUE(cli->developer_service);
  const auto& service = *cli->developer_service;
  EXPECT_EQ(service.url, "wss://127.0.0.1:8443/ws/chat?v=2");
  EXPECT_TRUE(service.tls);
  EXPECT_EQ(service.host, "127.0.0.1");
  EXPECT_EQ(service.port, 8443);
  EXPECT_EQ(service.target, "/ws/chat?v=2");
  ASSERT_TRUE(service.noise_root_key);
  EXPECT_EQ((*service.noise_root_key)[0], 0x00);
  EXPECT_EQ((*service.noise_root_key)[15], 0xff);
  EXPECT_EQ((*service.noise_root_key)[16], 0xff);
  EXPECT_EQ((*service.noise_root_key)[31], 0x00);
  EXPECT_EQ(service.tls_trust_anchors, std::filesystem::path(kAnchor));
}

TEST(DeveloperOptions, AcceptEveryLoopbackSpelling) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    std::uint16_t port;
    const char* target;
  };
  for (const auto& c : {Case{"ws://localhost", false, "localhost", 80, "/"},
                        Case{"WS://LocalHost:9000/x", false, "localhost", 9000, "/x"},
                        Case{"wss://[::1]/", true, "::1", 443, "/"},
                        Case{"ws://127.8.9.10:1", false, "127.8.9.10", 1, "/"}}) {
    const auto service = parse_service_url(c.url);
    ASSERT_TRUE(service) << c.url << ": " << service.error();
    EXPECT_EQ(service->tls, c.tls) << c.url;
    EXPECT_EQ(service->host, c.host) << c.url;
    EXPECT_EQ(service->port, c.port) << c.url;
    EXPECT_EQ(service->target, c.target) << c.url;
  }
}

TEST(DeveloperOptions, RefuseWhatIsNotALocalTestService) {
  const auto missing = std::string(ORVO_TEST_DATA_DIR) + "/no-such-anchor.pem";
  const auto not_pem = std::string(ORVO_TEST_DATA_DIR) + "/../cli_test.cpp";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--dev-service-url", "wss://web.zaravuzu.net/ws/chat"},
       "--dev-service-url: the host must be a loopback address (localhost, 127.0.0.1 or [::1]), not "
       "web.zaravuzu.net"},
      {{"--dev-service-url", "ws://10.0.0.1:8080"}, "not 10.0.0.1:8080"},
      {{"--dev-service-url", "ws://[::2]/"}, "must be a loopback address"},
      {{"--dev-service-url", "ws://localhost.example.com/"}, "must be a loopback address"},
      {{"--dev-service-url", "https://127.0.0.1/"}, "--dev-service-url: the URL must begin with ws:// or wss://"},
      {{"--dev-service-url", "ws://user@127.0.0.1/"}, "may not carry a user name"},
      {{"--dev-service-url", "ws://127.0.0.1:0/"}, "the port must be 1 to 65535"},
      {{"--dev-service-url", "not a url"}, "--dev-service-url: not a URL"},
      {{"--dev-service-url", "ws://127.0.0.1", "--dev-noise-root-key", kRootKey.substr(2)},
       "--dev-noise-root-key: the key must be 64 hexadecimal digits (32 bytes), not 62 characters"},
      {{"--dev-service-url", "ws://127.0.0.1", "--dev-noise-root-key", kRootKey + "00"}, "not 66 characters"},
      {{"--dev-service-url", "ws://127.0.0.1", "--dev-noise-root-key", "zz" + kRootKey.substr(2)},
       "the key must be 64 hexadecimal digits"},
      {{"--dev-service-url", "wss://127.0.0.1", "--dev-tls-anchor", missing},
       "--dev-tls-anchor: no such file: " + missing},
      {{"--dev-service-url", "wss://127.0.0.1", "--dev-tls-anchor", not_pem}, "holds no PEM certificate"},
      {{"--dev-service-url", "ws://127.0.0.1", "--dev-tls-anchor", kAnchor}, "only used with a wss:// service URL"},
      {{"--dev-noise-root-key", kRootKey}, "--dev-noise-root-key: only together with --dev-service-url"},
      {{"--dev-tls-anchor", kAnchor}, "--dev-tls-anchor: only together with --dev-service-url"},
      {{"--dev-service-url"}, "--dev-service-url"},
  };
  for (const auto& c : cases) {
    const auto cli = parse(c.args);
    ASSERT_FALSE(cli) << c.args.back();
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_FALSE(cli.error().to_stdout);
    EXPECT_TRUE(cli.error().text.starts_with("error: ")) << cli.error().text;
    EXPECT_NE(cli.error().text.find(c.message), std::string::npos) << cli.error().text;
    EXPECT_NE(cli.error().text.find("Usage: orvo"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvo::main
