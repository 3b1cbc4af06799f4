#include "src/main/cli.h"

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
  for (const char* hidden : {"--toast-activated", "--after-update"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
  const auto long_help = parse({"--help"});
  ASSERT_FALSE(long_help);
  EXPECT_EQ(long_help.error().status, 0);
  EXPECT_NE(long_help.error().text.find("A native ZaravUzu client built with"), std::string::npos);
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

}  // namespace
}  // namespace orvo::main
