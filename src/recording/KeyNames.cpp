#include "recording/KeyNames.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/InputCapture.h"

namespace quindle {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 68> kKeyNames{{
    {0, "a"},      {1, "s"},      {2, "d"},       {3, "f"},       {4, "h"},      {5, "g"},
    {6, "z"},      {7, "x"},      {8, "c"},       {9, "v"},       {11, "b"},     {12, "q"},
    {13, "w"},     {14, "e"},     {15, "r"},      {16, "y"},      {17, "t"},     {18, "1"},
    {19, "2"},     {20, "3"},     {21, "4"},      {22, "6"},      {23, "5"},     {25, "9"},
    {26, "7"},     {28, "8"},     {29, "0"},      {24, "="},      {27, "-"},     {30, "]"},
    {33, "["},     {39, "'"},     {41, ";"},      {42, "\\"},     {43, ","},     {44, "/"},
    {47, "."},     {50, "`"},     {31, "o"},      {32, "u"},      {34, "i"},     {35, "p"},
    {37, "l"},     {38, "j"},     {40, "k"},      {45, "n"},      {46, "m"},     {36, "return"},
    {48, "tab"},   {49, "space"}, {51, "delete"}, {53, "escape"}, {123, "left"}, {124, "right"},
    {125, "down"}, {126, "up"},   {122, "F1"},    {120, "F2"},    {99, "F3"},    {118, "F4"},
    {96, "F5"},    {97, "F6"},    {98, "F7"},     {100, "F8"},    {101, "F9"},   {109, "F10"},
    {103, "F11"},  {111, "F12"},
}};

}  // namespace

std::optional<std::string> keyCodeToChar(int keyCode) {
    for (const auto& [code, name] : kKeyNames) {
        if (code == keyCode) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

std::vector<std::string> extractModifiers(std::uint64_t flags) {
    std::vector<std::string> names;
    if ((flags & InputEvent::kCommandFlag) != 0) {
        names.emplace_back("command");
    }
    if ((flags & InputEvent::kShiftFlag) != 0) {
        names.emplace_back("shift");
    }
    if ((flags & InputEvent::kOptionFlag) != 0) {
        names.emplace_back("option");
    }
    if ((flags & InputEvent::kControlFlag) != 0) {
        names.emplace_back("control");
    }
    return names;
}

}  // namespace quindle
