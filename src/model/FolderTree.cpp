/*
 * Reads and edits a profile's folder tree. A button's level is the first folder, in button-list
 * order, whose folderContents lists its id; a button that no folder lists sits on the top level.
 * Lookups scan profile.buttons linearly, and buttonsOfLevel repeats that scan for every button.
 * The queries tolerate broken data: folderPath stops at a repeated id, and descendantsOf follows
 * only entries whose level really is that folder. repairFolders makes the tree consistent in three
 * ordered passes (one owner and no loops, then depth, then cells), and each pass relies on the
 * ones before it.
 */
#include "model/FolderTree.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace quindle {
namespace {

// Serves both the const and non-const overloads, since auto* keeps P's constness. Returns the
// first button with that id, or nullptr.
template <typename P>
auto* findIn(P& profile, const std::string& id) {
    auto it = std::find_if(profile.buttons.begin(), profile.buttons.end(),
                           [&](const DeckButton& b) { return b.id == id; });
    return it == profile.buttons.end() ? nullptr : &*it;
}

// Only a button marked isFolder counts as listing an id. folderContents on any other button is
// ignored here, though moveToLevel still erases from it.
bool lists(const DeckButton& folder, const std::string& id) {
    return folder.isFolder && folder.folderContents &&
           std::find(folder.folderContents->begin(), folder.folderContents->end(), id) !=
               folder.folderContents->end();
}

template <typename P, typename Out>
void collectLevel(P& profile, const Level& level, Out& out) {
    for (auto& button : profile.buttons) {
        if (levelOf(profile, button.id) == level) {
            out.push_back(&button);
        }
    }
}

std::string levelName(const Level& level) {
    return level ? "folder " + *level : std::string("the top level");
}

int cellCount(const Profile& profile) {
    return profile.rows * profile.columns;
}

}  // namespace

DeckButton* findButton(Profile& profile, const std::string& id) {
    return findIn(profile, id);
}

const DeckButton* findButton(const Profile& profile, const std::string& id) {
    return findIn(profile, id);
}

DeckButton* findFolder(Profile& profile, const std::string& id) {
    DeckButton* button = findIn(profile, id);
    return button != nullptr && button->isFolder ? button : nullptr;
}

const DeckButton* findFolder(const Profile& profile, const std::string& id) {
    const DeckButton* button = findIn(profile, id);
    return button != nullptr && button->isFolder ? button : nullptr;
}

// When two folders list the same id, the earlier folder in list order wins. Nothing means the top
// level, which is also the answer for an unknown id.
Level levelOf(const Profile& profile, const std::string& buttonId) {
    for (const auto& button : profile.buttons) {
        if (lists(button, buttonId)) {
            return button.id;
        }
    }
    return std::nullopt;
}

std::vector<DeckButton*> buttonsOfLevel(Profile& profile, const Level& level) {
    std::vector<DeckButton*> out;
    collectLevel(profile, level, out);
    return out;
}

std::vector<const DeckButton*> buttonsOfLevel(const Profile& profile, const Level& level) {
    std::vector<const DeckButton*> out;
    collectLevel(profile, level, out);
    return out;
}

// Walks upward through levelOf and then reverses, so the outermost folder comes first; C inside B
// inside A gives [A, B, C]. The top level gives an empty path. A repeated id ends the walk, so a
// loop still yields a finite path.
std::vector<std::string> folderPath(const Profile& profile, const Level& level) {
    std::vector<std::string> path;
    for (Level at = level; at; at = levelOf(profile, *at)) {
        if (std::find(path.begin(), path.end(), *at) != path.end()) {
            break;
        }
        path.push_back(*at);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

int levelDepth(const Profile& profile, const Level& level) {
    return static_cast<int>(folderPath(profile, level).size());
}

// Counts the levels from this folder down to its deepest nested folder. A folder without
// subfolders gives 1. For A holding B holding C, A's height is C's depth 3 minus A's depth 1, plus
// 1, which is 3.
int folderHeight(const Profile& profile, const std::string& folderId) {
    const int base = levelDepth(profile, folderId);
    int deepest = base;
    for (const auto& id : descendantsOf(profile, folderId)) {
        if (findFolder(profile, id) != nullptr) {
            deepest = std::max(deepest, levelDepth(profile, id));
        }
    }
    return deepest - base + 1;
}

// Also true when level is folderId itself, because the path ends with it.
bool isWithin(const Profile& profile, const Level& level, const std::string& folderId) {
    const auto path = folderPath(profile, level);
    return std::find(path.begin(), path.end(), folderId) != path.end();
}

// Breadth-first, so nearer levels come first. The folder itself is never returned, because seeding
// seen with it stops a loop from coming back to it.
std::vector<std::string> descendantsOf(const Profile& profile, const std::string& folderId) {
    std::vector<std::string> out;
    std::set<std::string> seen{folderId};
    std::deque<std::string> folders{folderId};
    while (!folders.empty()) {
        const DeckButton* folder = findFolder(profile, folders.front());
        folders.pop_front();
        if (folder == nullptr || !folder->folderContents) {
            continue;
        }
        for (const auto& id : *folder->folderContents) {
            // Only the ids whose level really is this folder: a stale or doubled entry is not.
            if (!seen.insert(id).second || findButton(profile, id) == nullptr ||
                levelOf(profile, id) != folder->id) {
                continue;
            }
            out.push_back(id);
            folders.push_back(id);
        }
    }
    return out;
}

// Cell 0 of a folder is its Back cell. A folder therefore accepts cells 1 to rows*columns-1, and
// the top level accepts 0 to rows*columns-1.
bool isUsableCell(const Profile& profile, const Level& level, int position) {
    return position >= (level ? 1 : 0) && position < cellCount(profile);
}

// Returns the lowest unused cell; a folder with buttons on cells 1 and 2 gets 3. Returns nothing
// when the level is full.
std::optional<int> firstFreeCell(const Profile& profile, const Level& level) {
    std::set<int> used;
    for (const DeckButton* button : buttonsOfLevel(profile, level)) {
        used.insert(button->position);
    }
    for (int cell = level ? 1 : 0; cell < cellCount(profile); ++cell) {
        if (used.count(cell) == 0) {
            return cell;
        }
    }
    return std::nullopt;
}

// Removes the id from every contents list first, so the button ends with at most one owner. If no
// level is given, or the level names no folder, the button lands on the top level. Position is
// left unchanged for the caller to set.
void moveToLevel(Profile& profile, std::string buttonId, const Level& level) {
    for (auto& button : profile.buttons) {
        if (button.folderContents) {
            std::erase(*button.folderContents, buttonId);
        }
    }
    if (level) {
        if (DeckButton* folder = findFolder(profile, *level)) {
            if (!folder->folderContents) {
                folder->folderContents.emplace();
            }
            folder->folderContents->push_back(buttonId);
        }
    }
}

// Removes every button of that level on that cell, which can be more than one when several share
// it, and returns the count. A removed folder's contents list goes with it, so the buttons it held
// are then listed by no folder and sit on the top level.
std::size_t removeButtonsAt(Profile& profile, const Level& level, int position) {
    std::vector<std::string> gone;
    for (const DeckButton* button : buttonsOfLevel(profile, level)) {
        if (button->position == position) {
            gone.push_back(button->id);
        }
    }
    for (const auto& id : gone) {
        moveToLevel(profile, id, std::nullopt);
        std::erase_if(profile.buttons, [&](const DeckButton& b) { return b.id == id; });
    }
    return gone.size();
}

// Returns one note for each problem fixed or left in place, in the order found. Clearing an empty
// list from a non-folder adds no note.
std::vector<std::string> repairFolders(Profile& profile) {
    std::vector<std::string> notes;
    std::unordered_map<std::string, std::string> parentOf;
    std::set<std::string> known;
    for (const auto& button : profile.buttons) {
        known.insert(button.id);
    }
    // Would listing @p child in @p parent close a loop? True when child is parent or above it.
    const auto closesLoop = [&](const std::string& parent, const std::string& child) {
        std::set<std::string> seen;
        for (std::string at = parent;; at = parentOf.at(at)) {
            if (at == child) {
                return true;
            }
            if (!seen.insert(at).second || parentOf.count(at) == 0) {
                return false;
            }
        }
    };

    // Who holds whom: each claim is taken in list order, so the first folder wins.
    for (auto& button : profile.buttons) {
        if (!button.folderContents) {
            continue;
        }
        // Dropping a non-folder's list changes no levels, because levelOf already ignored that
        // list.
        if (!button.isFolder) {
            if (!button.folderContents->empty()) {
                notes.push_back("button " + button.id +
                                " is not a folder; the ids it listed stay where they are");
            }
            button.folderContents.reset();
            continue;
        }
        std::vector<std::string> kept;
        for (const auto& id : *button.folderContents) {
            if (id == button.id) {
                notes.push_back("folder " + id + " listed itself; dropped from its contents");
            } else if (known.count(id) == 0) {
                notes.push_back("folder " + button.id + " listed unknown button " + id +
                                "; dropped");
            } else if (auto it = parentOf.find(id); it != parentOf.end()) {
                notes.push_back(it->second == button.id
                                    ? "folder " + button.id + " listed button " + id +
                                          " twice; kept once"
                                    : "button " + id + " was listed by folders " + it->second +
                                          " and " + button.id + "; it stays in " + it->second);
            } else if (closesLoop(button.id, id)) {
                notes.push_back("folders " + button.id + " and " + id + " held each other; " + id +
                                " leaves " + button.id);
            } else {
                parentOf.emplace(id, button.id);
                kept.push_back(id);
            }
        }
        button.folderContents = std::move(kept);
    }

    // Too deep: a folder below kMaxFolderDepth goes into its ancestor at that depth's parent.
    // Folders are visited top-down, so a moved folder's contents are seen at their new depth.
    std::vector<std::string> order;  // folders, parents first
    {
        // After the first pass no loops remain, so this breadth-first walk reaches every folder
        // exactly once, each parent before its children.
        std::deque<Level> queue{std::nullopt};
        while (!queue.empty()) {
            const Level level = queue.front();
            queue.pop_front();
            for (const DeckButton* button : buttonsOfLevel(std::as_const(profile), level)) {
                if (button->isFolder) {
                    order.push_back(button->id);
                    queue.push_back(button->id);
                }
            }
        }
    }
    for (const auto& id : order) {
        const auto path = folderPath(profile, id);
        if (static_cast<int>(path.size()) > kMaxFolderDepth) {
            // path[kMaxFolderDepth - 2] is the ancestor at depth kMaxFolderDepth - 1, so the moved
            // folder ends at depth kMaxFolderDepth. For example, with a limit of 3, D in [A, B, C,
            // D] moves into B.
            const std::string parent = path[kMaxFolderDepth - 2];
            moveToLevel(profile, id, parent);
            notes.push_back("folder " + id + " was nested " + std::to_string(path.size()) +
                            " deep; moved up into folder " + parent);
        }
    }

    // Cells: levels top-down, so a button moved up lands in a level already settled.
    std::map<Level, std::set<int>> used;
    // Levels are settled from the top level down, then through folders in breadth-first order. The
    // depth moves only lifted folders into their own ancestors, so each level still comes after
    // every level above it.
    std::vector<Level> levels{std::nullopt};
    levels.insert(levels.end(), order.begin(), order.end());
    for (const Level& level : levels) {
        std::set<int>& cells = used[level];
        std::vector<std::pair<std::string, std::string>> misplaced;  // id, why
        for (const DeckButton* button : buttonsOfLevel(std::as_const(profile), level)) {
            const int at = button->position;
            if (level && at == 0) {
                misplaced.emplace_back(button->id, "was on the Back cell of " + levelName(level));
            } else if (!isUsableCell(profile, level, at)) {
                misplaced.emplace_back(button->id, "was off the grid of " + levelName(level) +
                                                       " (cell " + std::to_string(at) + ")");
            } else if (!cells.insert(at).second) {
                misplaced.emplace_back(
                    button->id, "shared cell " + std::to_string(at) + " of " + levelName(level));
            }
        }
        for (const auto& [id, why] : misplaced) {
            bool placed = false;
            const auto path = folderPath(profile, level);
            // This level first, then each one above it up to the top.
            for (int up = static_cast<int>(path.size()); up >= 0 && !placed; --up) {
                const Level target = up == 0 ? Level{} : Level{path[up - 1]};
                std::set<int>& taken = used[target];
                for (int cell = target ? 1 : 0; cell < cellCount(profile); ++cell) {
                    if (taken.count(cell) != 0) {
                        continue;
                    }
                    taken.insert(cell);
                    if (target != level) {
                        // Moving a folder carries its whole subtree with it, because its contents
                        // list stays keyed by its id.
                        moveToLevel(profile, id, target);
                    }
                    findButton(profile, id)->position = cell;
                    notes.push_back("button " + id + " " + why + "; moved to cell " +
                                    std::to_string(cell) +
                                    (target == level ? "" : " of " + levelName(target)));
                    placed = true;
                    break;
                }
            }
            // A button with no free cell anywhere keeps its bad cell, and only this note reports
            // it.
            if (!placed) {
                notes.push_back("button " + id + " " + why +
                                "; no level above has a free cell, so it stays there");
            }
        }
    }
    return notes;
}

}  // namespace quindle
