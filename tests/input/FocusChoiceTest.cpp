#include <gtest/gtest.h>

#include "platform/FocusWatch.h"

namespace quindle {
namespace {

TEST(FocusChoiceTest, PicksTheBackendThisSessionOffersOrSaysWhyNone) {
    struct Case {
        const char* name;
        FocusEnvironment environment;
        FocusBackend backend;
        const char* reasonPart;  // empty: no reason
    };
    const Case cases[] = {
        {"X11 session", {true, "XFCE", false, false}, FocusBackend::x11, ""},
        {"X11 even where Wayland is announced as well",
         {true, "KDE", true, true},
         FocusBackend::x11,
         ""},
        {"sway", {false, "sway", true, true}, FocusBackend::wlroots, ""},
        {"GNOME on Wayland",
         {false, "ubuntu:GNOME", true, false},
         FocusBackend::none,
         "not available on GNOME (Wayland)"},
        {"GNOME named in lower case",
         {false, "gnome", true, false},
         FocusBackend::none,
         "GNOME (Wayland)"},
        {"a compositor without the protocol",
         {false, "KDE", true, false},
         FocusBackend::none,
         "not available on this desktop"},
        {"no session", {false, "", false, false}, FocusBackend::none, "no desktop session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FocusChoice choice = chooseFocusBackend(c.environment);
        EXPECT_EQ(choice.backend, c.backend);
        if (*c.reasonPart == '\0') {
            EXPECT_EQ(choice.reason, "");
        } else {
            EXPECT_NE(choice.reason.find(c.reasonPart), std::string::npos) << choice.reason;
        }
    }
    EXPECT_EQ(focusBackendName(FocusBackend::x11), "X11");
    EXPECT_EQ(focusBackendName(FocusBackend::wlroots), "wlroots");
    EXPECT_EQ(focusBackendName(FocusBackend::none), "none");
}

}  // namespace
}  // namespace quindle
