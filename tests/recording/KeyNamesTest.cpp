#include <gtest/gtest.h>

#include "platform/InputCapture.h"
#include "recording/KeyNames.h"

namespace quindle {
namespace {

TEST(KeyNamesTest, NamesFollowTheUsKeyPositions) {
    const std::vector<std::pair<int, std::string>> known{
        {0, "a"},       {1, "s"},       {6, "z"},      {11, "b"},      {17, "t"},    {46, "m"},
        {18, "1"},      {22, "6"},      {23, "5"},     {29, "0"},      {24, "="},    {27, "-"},
        {30, "]"},      {33, "["},      {39, "'"},     {41, ";"},      {42, "\\"},   {43, ","},
        {44, "/"},      {47, "."},      {50, "`"},     {36, "return"}, {48, "tab"},  {49, "space"},
        {51, "delete"}, {53, "escape"}, {123, "left"}, {126, "up"},    {122, "F1"},  {120, "F2"},
        {99, "F3"},     {96, "F5"},     {109, "F10"},  {103, "F11"},   {111, "F12"},
    };
    for (const auto& [code, name] : known) {
        EXPECT_EQ(keyCodeToChar(code), name) << code;
    }
    int named = 0;
    for (int code = -1; code < 256; ++code) {
        named += keyCodeToChar(code).has_value() ? 1 : 0;
    }
    EXPECT_EQ(named, 68);
    for (const int code : {10, 52, 105, 117, 127}) {
        EXPECT_EQ(keyCodeToChar(code), std::nullopt) << code;
    }
}

TEST(KeyNamesTest, ModifiersComeInFixedOrderAndOtherFlagsAreIgnored) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(extractModifiers(0), Names{});
    EXPECT_EQ(extractModifiers(0x40000 | 0x80000 | 0x20000 | 0x100000),
              (Names{"command", "shift", "option", "control"}));
    EXPECT_EQ(extractModifiers(InputEvent::kControlFlag | InputEvent::kShiftFlag),
              (Names{"shift", "control"}));
    // Caps lock, numeric pad and function bits.
    EXPECT_EQ(extractModifiers(0x10000 | 0x200000 | 0x800000), Names{});
}

}  // namespace
}  // namespace quindle
