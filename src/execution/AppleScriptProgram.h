#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/KeyInjector.h"

namespace quindle {

/// @brief The statements of the AppleScript subset that runs on Linux, already checked.
namespace script {

struct Keystroke {  ///< System Events: type text
    std::string text;
    KeyModifiers modifiers;
};
struct KeyCode {  ///< System Events: press keys by macOS virtual key code
    std::vector<int> codes;
    KeyModifiers modifiers;
};
struct Click {  ///< System Events: primary click at screen coordinates
    int x = 0;
    int y = 0;
};
struct ClickAtPointer {  ///< System Events: "click" alone, a primary click where the pointer is
};
struct Delay {
    double seconds = 0;
};
struct Activate {
    std::string application;
    /// A browser block that opens an address later starts the browser itself, so a browser
    /// without a window is no error there.
    bool browserOpensLaterInBlock = false;
};
struct SetVolume {  ///< output volume, 0 to 100
    double level = 0;
};
struct ChangeVolume {  ///< output volume relative to the current one
    double delta = 0;
};
struct SetMuted {
    bool muted = true;
};
struct ShellScript {
    std::string command;
};
struct OpenLocation {
    std::string url;
    bool inBrowserBlock = false;  ///< inside a tell block of the browser: open it there
};
/// A browser tab-switching block ("if URL of tab j of w contains ..."): opens the site instead.
struct OpenSite {
    std::string address;
};
struct Return {
    std::optional<std::string> value;
};

using Statement =
    std::variant<Keystroke, KeyCode, Click, ClickAtPointer, Delay, Activate, SetVolume,
                 ChangeVolume, SetMuted, ShellScript, OpenLocation, OpenSite, Return>;

struct Line {
    int number = 0;  ///< 1-based line of the source
    Statement statement;
};

}  // namespace script

/// @brief A parsed script: its statements in order of execution.
struct AppleScriptProgram {
    std::vector<script::Line> lines;
};

/// Parses @p source. Throws ScriptError (Kind::failed) naming the first line outside the
/// supported subset ("Line 3 is not supported on Linux: ...") or a broken block structure,
/// before anything runs.
AppleScriptProgram parseAppleScript(std::string_view source);

/// True for the names this program treats as the Chrome-style browser ("Google Chrome", ...).
bool isBrowserApplication(std::string_view application);

}  // namespace quindle
