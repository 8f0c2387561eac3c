#include <array>
#include <string>

#include "model/Profile.h"
#include "model/Uuid.h"

namespace quindle {
namespace {

// Brings the first browser tab showing the site forward; does nothing when no tab shows it.
std::string tabSwitchingScript(const std::string& host) {
    return "tell application \"Google Chrome\"\n"
           "    activate\n"
           "    set windowCount to count of windows\n"
           "    repeat with i from 1 to windowCount\n"
           "        set w to window i\n"
           "        set tabCount to count of tabs of w\n"
           "        repeat with j from 1 to tabCount\n"
           "            if URL of tab j of w contains \"" +
           host +
           "\" then\n"
           "                set active tab index of w to j\n"
           "                set index of w to 1\n"
           "                return\n"
           "            end if\n"
           "        end repeat\n"
           "    end repeat\n"
           "end tell";
}

Action makeAction(std::string id, std::string name, std::string icon, std::string color,
                  ActionType type) {
    Action a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.icon = std::move(icon);
    a.color = std::move(color);
    a.type = type;
    return a;
}

}  // namespace

Profile Profile::createDefault() {
    Profile p;
    p.id = "default";
    p.name = "Default";
    p.icon = "star.fill";
    p.rows = 5;
    p.columns = 4;

    Action gmail =
        makeAction("chrome-gmail", "Gmail", "envelope.fill", "#EA4335", ActionType::chrome);
    gmail.script = tabSwitchingScript("mail.google.com");

    Action youtube = makeAction("chrome-youtube", "YouTube", "play.rectangle.fill", "#FF0000",
                                ActionType::chrome);
    youtube.script = tabSwitchingScript("youtube.com");

    Action terminal = makeAction("vscode-terminal", "Toggle Terminal", "terminal.fill", "#007ACC",
                                 ActionType::vscode);
    terminal.command = "workbench.action.terminal.toggleTerminal";

    Action volumeUp = makeAction("system-volume-up", "Volume Up", "speaker.wave.3.fill", "#34C759",
                                 ActionType::system);
    volumeUp.script = "set volume output volume ((output volume of (get volume settings)) + 10)";

    Action volumeDown = makeAction("system-volume-down", "Volume Down", "speaker.wave.1.fill",
                                   "#FF9500", ActionType::system);
    volumeDown.script = "set volume output volume ((output volume of (get volume settings)) - 10)";

    // The phone's ready-made Mute: a toggle that shows the volume, and "Muted" while muted. Only
    // new decks get it; a stored deck keeps the Mute it has.
    Action mute =
        makeAction("system-mute", "Mute", "speaker.wave.2.fill", "#007AFF", ActionType::shell);
    mute.command = "pactl set-sink-mute @DEFAULT_SINK@ toggle";
    mute.state = boost::json::object{{"source", "volume"}};
    mute.onLook = boost::json::object{
        {"name", "Muted"}, {"icon", "speaker.slash.fill"}, {"color", "#FF3B30"}};

    // A media key: sent to the running media player (MPRIS), not a key combination that only
    // some players understand.
    Action playPause = makeAction("system-play-pause", "Play/Pause", "playpause.fill", "#5856D6",
                                  ActionType::keyboardShortcut);
    playPause.keyCombo = "playpause";
    // Shows what plays, with the pause icon while it plays.
    playPause.state = boost::json::object{{"source", "media"}};
    playPause.onLook = boost::json::object{{"icon", "pause.fill"}};

    p.actions = {gmail, youtube, terminal, volumeUp, volumeDown, mute, playPause};
    for (std::size_t i = 0; i < p.actions.size(); ++i) {
        DeckButton b;
        b.id = newUuidString();
        b.position = static_cast<int>(i);
        b.actionId = p.actions[i].id;
        b.isFolder = false;
        p.buttons.push_back(std::move(b));
    }
    return p;
}

}  // namespace quindle
