#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/Profile.h"

namespace quindle {

/// Folders nest at most this deep: a folder on the top level is at depth 1.
inline constexpr int kMaxFolderDepth = 8;

/// @brief One grid of a profile: nothing for the top level, else the id of the folder button
/// whose grid it is.
///
/// Every button is in the profile's one flat list; its level is the folder button
/// (isFolder set) whose folderContents lists its id, and its position is a cell of that
/// level's grid (rows × columns). The first cell of a folder's grid is its Back cell and holds
/// no button. Buttons without isFolder never hold others, whatever folderContents they carry.
using Level = std::optional<std::string>;

/// The button with id @p id, or null.
DeckButton* findButton(Profile& profile, const std::string& id);
const DeckButton* findButton(const Profile& profile, const std::string& id);

/// The folder button with id @p id, or null when there is none (or it is not a folder).
DeckButton* findFolder(Profile& profile, const std::string& id);
const DeckButton* findFolder(const Profile& profile, const std::string& id);

/// The level holding @p buttonId: the first folder in list order that lists it, else the top.
Level levelOf(const Profile& profile, const std::string& buttonId);

/// The buttons of @p level, in list order (pointers into @p profile.buttons).
std::vector<DeckButton*> buttonsOfLevel(Profile& profile, const Level& level);
std::vector<const DeckButton*> buttonsOfLevel(const Profile& profile, const Level& level);

/// The folders from the top level down to @p level, the level's own folder last; empty for
/// the top level. Stops at a cycle instead of looping.
std::vector<std::string> folderPath(const Profile& profile, const Level& level);

/// How deep @p level is: 0 for the top level, 1 for a folder on it, and so on.
int levelDepth(const Profile& profile, const Level& level);

/// How many folder levels @p folderId spans: 1 for a folder holding no folder.
int folderHeight(const Profile& profile, const std::string& folderId);

/// True when @p level is @p folderId's own grid or a grid somewhere inside it.
bool isWithin(const Profile& profile, const Level& level, const std::string& folderId);

/// The ids of every button inside @p folderId, at any depth, parents before their contents.
std::vector<std::string> descendantsOf(const Profile& profile, const std::string& folderId);

/// Whether a button may sit at @p position of @p level: on the grid, and not a folder's Back.
bool isUsableCell(const Profile& profile, const Level& level, int position);

/// The lowest usable cell of @p level no button uses, or nothing when the grid is full.
std::optional<int> firstFreeCell(const Profile& profile, const Level& level);

/// Makes @p buttonId a button of @p level (taking it out of every folder listing it); its
/// position is left for the caller to set. @p buttonId is a copy: it may name an element of a
/// list this changes.
void moveToLevel(Profile& profile, std::string buttonId, const Level& level);

/// Removes the buttons of @p level at @p position and their ids from the folder listing them.
/// @return how many were removed.
std::size_t removeButtonsAt(Profile& profile, const Level& level, int position);

/// Makes the folders of @p profile consistent, losing no button:
/// - a button listed by two folders stays in the first of them in the button list; unknown
///   ids, a folder's own id and lists that would make a cycle are dropped from folderContents,
///   and a button that is not a folder loses the list it carries;
/// - a folder nested deeper than kMaxFolderDepth moves up to that depth;
/// - a button on a folder's Back cell, off its grid or sharing a cell with a button earlier in
///   the list moves to the first free cell of its level, else of the nearest level above with
///   one; with none free up to the top it stays where it is.
/// @return one sentence per repair, naming the buttons by id; empty when nothing was wrong.
std::vector<std::string> repairFolders(Profile& profile);

}  // namespace quindle
