#pragma once

#include <vector>

#include "cloud/CloudRecords.h"
#include "model/Profile.h"

namespace quindle {

/// @brief The local deck brought up to date with downloaded rows, losing nothing the rows do
/// not carry.
///
/// For each profiles row: its buttons are the buttons rows naming it, its actions the actions
/// rows those buttons name (an action named from two profiles is copied into both). Cloud
/// values replace local ones for the columns the rows carry; where a record exists locally:
/// - columns missing from a row (icon, color, rows, columns) keep the local value; only new
///   records take the defaults ("star.fill", "#007AFF", 3 x 4);
/// - an "action_type" this build does not know makes an ActionType::unknown action that keeps
///   the type text, the command and script columns and the local members as stored JSON: it
///   shows on the deck and never runs here (never as a shell command);
/// - folder buttons and the buttons folders hold keep everything (see cloudButtons); other
///   fields the cloud never carries keep their local values: a button's isFolder,
///   folderContents, name, icon, color and holdActionId; an action's shortcutName, url, chained
///   actions, customIcon and keyCombo (an action new to a profile takes them from a copy of the
///   same id in another profile); and every member this build does not know, on profiles, buttons
///   and actions alike;
/// - local profiles without a row, and local buttons and actions the rows of their profile do
///   not hold (unsent additions, actions no button names), stay where they are.
/// Local order is kept; records new to the local deck follow in the order the rows came.
/// Rows that no profile reaches (buttons of an unknown profile, actions no button names) are
/// ignored. An empty @p cloud yields @p local unchanged.
std::vector<Profile> mergeCloudDeck(const std::vector<Profile>& local, const CloudDeck& cloud);

/// The buttons of a profile's @p buttons that the cloud carries, in order. Folders do not sync
/// yet: a folder button and every button a folder holds stay on this computer. They are never
/// uploaded nor position-pushed, and mergeCloudDeck never changes them, whatever rows say.
std::vector<DeckButton> cloudButtons(const std::vector<DeckButton>& buttons);

/// The profiles the rows alone describe: mergeCloudDeck of an empty local deck.
std::vector<Profile> rebuildProfiles(const CloudDeck& cloud);

}  // namespace quindle
