/*
 * Checks that parseCommandLine turns an argument list into either a CommandLine (mode, flags and
 * subcommand arguments) or a CommandLineError. It covers the default run mode, the flags, each
 * subcommand and the inputs it rejects.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace quindle {
namespace {

TEST(CommandLineTest, ParsesTheOptions) {
    // std::get throws std::bad_variant_access when parsing produced an error, so any case expected
    // to succeed fails loudly here.
    auto parse = [](std::vector<std::string> args) {
        return std::get<CommandLine>(parseCommandLine(args));
    };
    EXPECT_EQ(parse({}).mode, CommandLine::Mode::run);
    EXPECT_FALSE(parse({}).headless);
    EXPECT_TRUE(parse({"--headless"}).headless);
    EXPECT_EQ(parse({"--help"}).mode, CommandLine::Mode::help);
    // A mode option given alongside a flag still sets the mode.
    EXPECT_EQ(parse({"--headless", "--version"}).mode, CommandLine::Mode::version);

    EXPECT_TRUE(parse({"--headless", "--remote"}).remote);
    // --remote is accepted only together with --headless; on its own it is an error.
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parseCommandLine({"--remote"})));

    EXPECT_EQ(parse({"pair"}).mode, CommandLine::Mode::pair);
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parseCommandLine({"pair", "now"})));
    EXPECT_EQ(parse({"devices"}).mode, CommandLine::Mode::devices);
    // Every word after devices is passed through unchanged and in order.
    EXPECT_EQ(parse({"devices", "rename", "ABCD", "Kitchen"}).arguments,
              (std::vector<std::string>{"rename", "ABCD", "Kitchen"}));
    EXPECT_EQ(parse({"ca", "renew"}).mode, CommandLine::Mode::ca);
    // ca needs a subcommand, and only some are accepted: renew passes, while a bare ca and ca
    // delete do not.
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parseCommandLine({"ca"})));
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parseCommandLine({"ca", "delete"})));

    const auto bad = parseCommandLine({"--frobnicate"});
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(bad));
    EXPECT_EQ(std::get<CommandLineError>(bad).message, "unknown option '--frobnicate'");
}

}  // namespace
}  // namespace quindle
