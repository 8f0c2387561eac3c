#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "execution/ScriptInterpreter.h"
#include "model/Profile.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::readFile;
using test::runSync;
using test::writeScript;

class ScriptInterpreterTest : public ::testing::Test {
  protected:
    ScriptInterpreterTest() {
        writeVolume(65);
        programs_.pactl =
            writeScript(dir_ / "pactl", "echo \"$*\" >> '" + (dir_ / "pactl.log").string() +
                                            "'\n"
                                            "case \"$1\" in get-sink-volume)\n"
                                            "  v=$(cat '" +
                                            (dir_ / "volume").string() +
                                            "')\n"
                                            "  echo \"Volume: front-left: 42598 /  $v% / -11.23 dB,"
                                            "   front-right: 42598 /  $v% / -11.23 dB\";;\n"
                                            "esac")
                .string();
        programs_.browsers = {browser("chrome").string()};
        programs_.defaultBrowserOpener = browser("opener").string();
    }

    std::filesystem::path browser(const std::string& name) {
        return writeScript(dir_ / name,
                           "echo \"$# $*\" >> '" + (dir_ / (name + ".log")).string() + "'");
    }
    void writeVolume(int percent) { std::ofstream(dir_ / "volume") << percent; }
    std::string log(const std::string& name) { return readFile(dir_ / (name + ".log")); }

    std::optional<std::string> run(const std::string& source) {
        return runSync(interpreter_.run(source));
    }
    std::string failure(const std::string& source) {
        try {
            run(source);
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ScriptError::Kind::failed);
            return e.message().value_or("<no message>");
        }
        return "<no error>";
    }

    test::TempDir dir_;
    ProgramPaths programs_;
    test::FakeKeyInjector keys_;
    test::FakeWindowActivator windows_;
    ScriptInterpreter interpreter_{keys_, windows_, systemParts.processes(), programs_,
                                   systemParts.tasks()};
};

TEST_F(ScriptInterpreterTest, SendsSystemEventsKeystrokesKeyCodesAndClicks) {
    const auto result =
        run("tell application \"System Events\"\n"
            "    keystroke \"hello\"\n"
            "    keystroke \"t\" using {command down, shift down}\n"
            "    keystroke \"a\\\"b\\\\c\" & return\n"
            "    KEYSTROKE tab using Option Down\n"
            "    key code 36\n"
            "    key code {0, 1} using control down\n"
            "    key code 49 using {command down}\n"
            "    key code 96 using {option down, super down}\n"
            "    delay 0.01\n"
            "    click at {100, 200}\n"
            "    click at {512.6, -3.7}\n"
            "end tell\n"
            "tell application \"System Events\" to keystroke \"x\" using command down");
    EXPECT_FALSE(result);
    EXPECT_EQ(keys_.events(), (std::vector<std::string>{
                                  "type 'hello'",
                                  "type 't' ctrl+shift",
                                  "type 'a\"b\\c\r'",
                                  "type '\t' alt",
                                  "key 0xff0d",
                                  "key 0x61 ctrl",
                                  "key 0x73 ctrl",
                                  "key 0x20 ctrl",
                                  "key 0xffc2 alt+super",
                                  "click 100,200",
                                  "click 512,-3",
                                  "type 'x' ctrl",
                              }));
}

TEST_F(ScriptInterpreterTest, RunsARecordedMacro) {
    windows_.running = {"Notes"};
    run("tell application \"Notes\" to activate\r\n"
        "delay 0.1\r\n"
        "\r\n"
        "tell application \"System Events\"\r\n"
        "    delay 0.1\r\n"
        "    keystroke \"t\" using {command down}\r\n"
        "    keystroke \"\\\\\"\r\n"
        "    key code 36\r\n"
        "    click at {512, 300}\r\n"
        "    -- Right click at {10, 20}\r\n"
        "    click\r\n"
        "    -- Right click\r\n"
        "    key code 96 using {control down}\r\n"
        "    key code 105\r\n"
        "end tell\r\n");
    EXPECT_EQ(windows_.calls, std::vector<std::string>{"Notes"});
    EXPECT_EQ(keys_.events(),
              (std::vector<std::string>{"type 't' ctrl", "type '\\'", "key 0xff0d", "click 512,300",
                                        "button down 0", "button up 0", "key 0xffc2 ctrl",
                                        "key 0xffca"}));
}

TEST_F(ScriptInterpreterTest, IgnoresCommentsAndJoinsContinuedLines) {
    run("-- leading comment\n"
        "# another kind\n"
        "(* a block\n   comment (* nested *) still inside *)\n"
        "tell application \"System Events\" -- trailing\n"
        "    keystroke \"a\" -- not \"typed\"\n"
        "    (* inline *) keystroke \"b -- kept\"\n"
        "    keystroke \"c\" \xc2\xac\n"
        "        using {shift down}\n"
        "end tell");
    EXPECT_EQ(keys_.events(),
              (std::vector<std::string>{"type 'a'", "type 'b -- kept'", "type 'c' shift"}));
}

TEST_F(ScriptInterpreterTest, YieldsTheResultOfTheLastStatementOrOfReturn) {
    struct Case {
        std::string script;
        std::optional<std::string> result;
    };
    const std::vector<Case> cases{
        {"return \"done\"", "done"},
        {"return", std::nullopt},
        {"return 42", "42"},
        {"return 2.5", "2.5"},
        {"return \"a\" & \"b\" & space & quote", "ab \""},
        {"do shell script \"echo hi\"", "hi"},
        {"do shell script \"printf 'a\\\\nb\\\\n'\"", "a\nb"},
        {"do shell script \"echo hi\"\ndelay 0", std::nullopt},
        {"return \"early\"\ntell application \"System Events\" to keystroke \"never\"", "early"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.script), c.result) << c.script;
    }
    EXPECT_TRUE(keys_.events().empty());
}

TEST_F(ScriptInterpreterTest, RefusesTheFirstUnsupportedLineBeforeRunningAnything) {
    struct Case {
        std::string script;
        std::string message;
    };
    const std::vector<Case> cases{
        {"set x to 5", "Line 1 is not supported on Linux: set x to 5"},
        {"tell application \"System Events\"\n    keystroke \"a\"\n    keystroke \"b\" using {fn "
         "down}\nend tell",
         "Line 3 is not supported on Linux: keystroke \"b\" using {fn down}"},
        {"keystroke \"a\"", "Line 1 is not supported on Linux: keystroke \"a\""},
        {"tell application \"System Events\"\n"
         "    click menu item \"Save\" of menu \"File\" of menu bar 1 of process \"TextEdit\"\n"
         "end tell",
         "Line 2 is not supported on Linux: click menu item \"Save\" of menu \"File\" of menu bar "
         "1 of process \"TextEdit\""},
        {"tell application \"Spotify\" to playpause",
         "Line 1 is not supported on Linux: tell application \"Spotify\" to playpause"},
        {"do shell script \"ls\" with administrator privileges",
         "Line 1 is not supported on Linux: do shell script \"ls\" with administrator privileges"},
        {"tell application \"System Events\"\n    key code 200\nend tell",
         "Line 2: key code 200 has no key on this keyboard"},
        {"tell application \"System Events\"\n    keystroke \"a\"",
         "Line 1: the tell block opened here has no \"end tell\""},
        {"keystroke \"abc", "Line 1: the text opened here has no closing quote"},
        {"end tell", "Line 1 is not supported on Linux: end tell"},
        {"(* never closed", "Line 1: the comment opened here has no closing \"*)\""},
        {"do shell script \"echo oops >&2; exit 2\"", "oops"},
        {"do shell script \"exit 4\"", "The command exited with a non-zero status."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.script), c.message) << c.script;
    }
    EXPECT_TRUE(keys_.events().empty());
}

TEST_F(ScriptInterpreterTest, ASourceThatIsNotTextCannotBeCreated) {
    try {
        run("keystroke \"\xff\xfe\"");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::notCreated);
        EXPECT_FALSE(e.message());
    }
}

TEST_F(ScriptInterpreterTest, ActivatesRunningApplicationsAndReportsMissingOnes) {
    windows_.running = {"TextEdit"};
    for (const std::string script : {"tell application \"TextEdit\" to activate",
                                     "tell application \"TextEdit\"\n    activate\nend tell",
                                     "activate application \"TextEdit\""}) {
        EXPECT_FALSE(run(script)) << script;
    }
    EXPECT_EQ(windows_.calls, std::vector<std::string>(3, "TextEdit"));
    EXPECT_EQ(failure("tell application \"Notes\" to activate\ndelay 0.1\n"
                      "tell application \"System Events\" to keystroke \"n\" using command down"),
              "Application \"Notes\" is not running (no window of it was found)");
    EXPECT_TRUE(keys_.events().empty());  // the keystroke after the failed activation never ran
}

TEST_F(ScriptInterpreterTest, SetsTheVolumeThroughPactl) {
    struct Case {
        std::string script;
        int current;
        std::string calls;
    };
    const std::string up =
        "set volume output volume ((output volume of (get volume settings)) + 10)";
    const std::string down =
        "set volume output volume ((output volume of (get volume settings)) - 10)";
    const std::vector<Case> cases{
        {"set volume output volume 50", 65, "set-sink-volume @DEFAULT_SINK@ 50%\n"},
        {"set volume output volume 150", 65, "set-sink-volume @DEFAULT_SINK@ 100%\n"},
        {up, 65, "get-sink-volume @DEFAULT_SINK@\nset-sink-volume @DEFAULT_SINK@ 75%\n"},
        {up, 95, "get-sink-volume @DEFAULT_SINK@\nset-sink-volume @DEFAULT_SINK@ 100%\n"},
        {down, 5, "get-sink-volume @DEFAULT_SINK@\nset-sink-volume @DEFAULT_SINK@ 0%\n"},
        {"set volume output volume (output volume of (get volume settings)) + 5", 40,
         "get-sink-volume @DEFAULT_SINK@\nset-sink-volume @DEFAULT_SINK@ 45%\n"},
        {"set volume with output muted", 0, "set-sink-mute @DEFAULT_SINK@ 1\n"},
        {"set volume without output muted", 0, "set-sink-mute @DEFAULT_SINK@ 0\n"},
        {"set volume output muted true", 0, "set-sink-mute @DEFAULT_SINK@ 1\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir_ / "pactl.log");
        writeVolume(c.current);
        EXPECT_FALSE(run(c.script)) << c.script;
        EXPECT_EQ(log("pactl"), c.calls) << c.script;
    }
}

TEST_F(ScriptInterpreterTest, AFailingPactlIsAnError) {
    programs_.pactl = writeScript(dir_ / "broken-pactl",
                                  "echo 'Connection failure: Connection refused' >&2\n"
                                  "echo 'pa_context_connect() failed: Connection refused' >&2\n"
                                  "exit 1")
                          .string();
    ScriptInterpreter interpreter(keys_, windows_, systemParts.processes(), programs_,
                                  systemParts.tasks());
    try {
        runSync(interpreter.run("set volume with output muted"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.message(),
                  "Could not change the volume: Connection failure: Connection refused");
    }
    programs_.pactl = (dir_ / "no-pactl").string();
    ScriptInterpreter missing(keys_, windows_, systemParts.processes(), programs_,
                              systemParts.tasks());
    try {
        runSync(missing.run("set volume output volume 10"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.message(),
                  "Could not change the volume: Could not start " + (dir_ / "no-pactl").string() +
                      ": No such file or directory (pactl comes with pulseaudio-utils)");
    }
}

TEST_F(ScriptInterpreterTest, OpensLocationsInTheBrowser) {
    run("open location \"https://example.com/a?b=c&d\"");
    EXPECT_EQ(log("opener"), "1 https://example.com/a?b=c&d\n");
    run("tell application \"Google Chrome\"\n"
        "    activate\n"
        "    open location \"https://x.test\"\n"
        "    return \"Opened https://x.test\"\n"
        "end tell");
    // No browser window: the address starts it, so activation adds no second launch.
    EXPECT_EQ(log("chrome"), "1 https://x.test\n");
    EXPECT_EQ(windows_.calls, std::vector<std::string>{"Google Chrome"});
    EXPECT_EQ(failure("open location \"--user-data-dir=/tmp/x\""),
              "Could not open --user-data-dir=/tmp/x: an address cannot begin with \"-\"");
}

TEST_F(ScriptInterpreterTest, ActivatingTheBrowserWithoutAWindowStartsIt) {
    run("tell application \"Google Chrome\" to activate");
    EXPECT_EQ(log("chrome"), "0 \n");
    windows_.running = {"Google Chrome"};
    run("tell application \"Google Chrome\" to activate");
    EXPECT_EQ(log("chrome"), "0 \n");
}

TEST_F(ScriptInterpreterTest, TabSwitchingScriptsOfTheDefaultDeckOpenTheirSite) {
    const Profile deck = Profile::createDefault();
    for (const auto& [id, address] : std::vector<std::pair<std::string, std::string>>{
             {"chrome-gmail", "https://mail.google.com"},
             {"chrome-youtube", "https://youtube.com"}}) {
        const auto action = std::find_if(deck.actions.begin(), deck.actions.end(),
                                         [&](const Action& a) { return a.id == id; });
        ASSERT_NE(action, deck.actions.end());
        std::filesystem::remove(dir_ / "chrome.log");
        EXPECT_FALSE(run(*action->script)) << id;
        EXPECT_EQ(log("chrome"), "1 " + address + "\n") << id;
    }
    EXPECT_TRUE(windows_.calls.empty());
}

}  // namespace
}  // namespace quindle
