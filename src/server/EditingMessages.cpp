/*
 * Handles the messages that edit the deck: profiles, buttons, folders and actions. Each public
 * handler reads its members from the JSON request and answers a malformed one at once with
 * refuseEdit. Otherwise it hands runEdit a change lambda that finds the profile, checks levels and
 * cells, edits the profile list and returns a refused or applied EditOutcome. The
 * anonymous-namespace helpers do the shared work: finding profiles, adding buttons, copying an
 * edited action into every profile that stores it, listing the actions a profile needs, and
 * emptying or deleting folders. A refusal at any step drops every edit the lambda already made.
 */
#include <algorithm>
#include <set>

#include "model/ChainPause.h"
#include "model/FolderTree.h"
#include "model/Uuid.h"
#include "server/ActionRequest.h"
#include "server/EditTransaction.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {
namespace {

using ProfileList = ConfigManager::ProfileList;

// Linear search by id: returns the first profile with that id, or null when none matches, which
// each caller turns into kProfileNotFound.
Profile* findProfile(ProfileList& profiles, const std::string& id) {
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [&](const Profile& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
}

/// Adds a button showing @p actionId at @p position of @p level.
void addButtonTo(Profile& profile, const Level& level, int position, std::string actionId) {
    // The new button gets a fresh id and is appended before moveToLevel places it, so moveToLevel
    // gets the id of the element just pushed. Nothing here checks the cell: callers run
    // replaceProblem and removeButtonsAt first.
    DeckButton button;
    button.id = newUuidString();
    button.position = position;
    button.actionId = std::move(actionId);
    button.isFolder = false;
    profile.buttons.push_back(std::move(button));
    moveToLevel(profile, profile.buttons.back().id, level);
}

/// The level a request names with "folderId": absent or null is the top level; anything but a
/// string is not a level at all.
std::optional<Level> requestedLevel(const boost::json::object& message) {
    // if_contains yields null for an absent key. Traced: no folderId or {"folderId":null} gives
    // the top level, {"folderId":"f1"} gives the level f1, and {"folderId":3} gives nullopt, which
    // each handler reports as missing data.
    const auto* member = message.if_contains("folderId");
    if (member == nullptr || member->is_null()) {
        return Level{};
    }
    if (!member->is_string()) {
        return std::nullopt;
    }
    return Level{std::string(member->get_string())};
}

/// Every element is an object (a member given as anything else counts as missing).
const boost::json::array* objectArrayMember(const boost::json::object& o, std::string_view key) {
    // An empty array passes, since all_of over no elements is true. One non-object element makes
    // the whole member count as missing, so callers can use get_object on every element.
    const auto* array = arrayMember(o, key);
    if (array == nullptr ||
        !std::all_of(array->begin(), array->end(), [](const auto& v) { return v.is_object(); })) {
        return nullptr;
    }
    return array;
}

// Prebuilt error replies, built once. The checks below return them as the reason a change is
// refused.
const std::string kMissingData = errorReply("Missing data");
const std::string kProfileNotFound = errorReply("Profile not found");
const std::string kActionNotFound = errorReply("Action not found");
const std::string kButtonNotFound = errorReply("Button not found");
const std::string kFolderNotFound = errorReply("Folder not found");
const std::string kBackCell = errorReply("The first cell of a folder is Back");
const std::string kOffGrid = errorReply("That cell is not on the grid");
// The limit is spliced into the text, so the message follows kMaxFolderDepth.
const std::string kTooDeep =
    errorReply("Folders nest at most " + std::to_string(kMaxFolderDepth) + " deep");
const std::string kIntoItself = errorReply("A folder cannot go inside itself");
const std::string kCellHoldsFolder =
    errorReply("That cell holds a folder: move or delete the folder first");
const std::string kCellTaken = errorReply("That cell is taken");
const std::string kContentsChoice = errorReply("Say what happens to the folder's buttons");
const std::string kNoFreeCell = errorReply("No free cell for the folder's buttons");

/// Why @p level of @p profile cannot take a button at @p position (when given), or nothing.
std::optional<std::string> levelProblem(const Profile& profile, const Level& level,
                                        std::optional<int> position = std::nullopt) {
    // An empty Level is the top level and needs no lookup; a named level must be a folder of this
    // profile.
    if (level && findFolder(profile, *level) == nullptr) {
        return kFolderNotFound;
    }
    // position is optional, and nullopt compared with 0 is false, so callers that pass no position
    // skip this check. Cell 0 is refused only inside a folder, never at the top level.
    if (level && position == 0) {
        return kBackCell;
    }
    return std::nullopt;
}

/// Why a button may not replace what is at @p position of @p level: a folder is never
/// replaced, because its buttons would go with it.
std::optional<std::string> replaceProblem(const Profile& profile, const Level& level,
                                          int position) {
    // Only a folder blocks the cell. An ordinary button there, or none, is no problem; the caller
    // then clears the cell with removeButtonsAt.
    for (const DeckButton* button : buttonsOfLevel(profile, level)) {
        if (button->position == position && button->isFolder) {
            return kCellHoldsFolder;
        }
    }
    return std::nullopt;
}

/// The actions @p profile needs: those its buttons show or hold, and every step of the chains
/// among them, at any depth.
std::set<std::string> actionsInUse(const Profile& profile) {
    // Worklist walk. The ids every button shows or holds seed used and pending, then each popped
    // id adds the steps of any chain with that id. insert(...).second is true only for a new id,
    // so each id is queued once and chains that name each other still end. Traced: a button
    // showing A, where A runs B and C and B runs C, yields {A, B, C}, with C queued once.
    std::set<std::string> used;
    std::vector<std::string> pending;
    for (const auto& button : profile.buttons) {
        for (const auto* id : {&button.actionId, &button.holdActionId}) {
            if (*id && used.insert(**id).second) {
                pending.push_back(**id);
            }
        }
    }
    while (!pending.empty()) {
        const std::string id = std::move(pending.back());
        pending.pop_back();
        for (const auto& action : profile.actions) {
            // An action without a step list adds nothing further.
            if (action.id != id || !action.actions) {
                continue;
            }
            for (const auto& step : *action.actions) {
                if (used.insert(step).second) {
                    pending.push_back(step);
                }
            }
        }
    }
    return used;
}

/// The request's description of the action over @p stored: members the request cannot carry
/// (url, and whatever a newer build stored) stay as they were.
Action editedCopy(const Action& edited, const Action& stored) {
    Action copy = edited;
    // A url in the request replaces the stored one; without one, the stored url stays.
    if (!copy.url) {
        copy.url = stored.url;
    }
    copy.unknownMembers = stored.unknownMembers;
    // A request without a live state keeps the stored one; an empty one (sent as null) removes.
    for (auto [mine, kept] :
         {std::pair{&copy.state, &stored.state}, {&copy.onLook, &stored.onLook}}) {
        *mine = !*mine ? *kept : (*mine)->empty() ? std::nullopt : *mine;
    }
    return copy;
}

/// Replaces every stored copy of @p edited (same id) and makes the button at @p position of
/// @p level in @p target show it. A button that already shows it keeps its id and cell, and chains,
/// which name steps by id, run the edited action. Members the request cannot carry are kept. An
/// action of a kind this build does not know is refused: its form would drop what it means.
std::string replaceAction(ProfileList& profiles, Profile& target, const Level& level, int position,
                          Action edited) {
    // This first pass only reads. It refuses before any copy is touched if any stored copy is of
    // an unknown type, and it remembers the first copy found in profile order.
    const Action* first = nullptr;
    for (const auto& profile : profiles) {
        for (const auto& stored : profile.actions) {
            if (stored.id == edited.id) {
                if (stored.type == ActionType::unknown) {
                    return errorReply(kNeedsNewerVersion);
                }
                first = first != nullptr ? first : &stored;
            }
        }
    }
    // An id stored in no profile cannot be edited; saveAction creates an action only when the
    // request has no actionId.
    if (first == nullptr) {
        return kActionNotFound;
    }
    // A profile that gains its first copy takes the kept members of the first one found.
    Action added = editedCopy(edited, *first);
    // Each profile's copy is rebuilt from the request over its own stored members. Two profiles
    // therefore keep their own url, unknown members and live state where the request leaves them
    // out.
    for (auto& profile : profiles) {
        for (auto& stored : profile.actions) {
            if (stored.id == edited.id) {
                stored = editedCopy(edited, stored);
            }
        }
    }
    // The target takes the copy built from the first stored one only when it holds none yet.
    if (std::none_of(target.actions.begin(), target.actions.end(),
                     [&](const Action& a) { return a.id == edited.id; })) {
        target.actions.push_back(std::move(added));
    }
    const auto here = buttonsOfLevel(std::as_const(target), level);
    // Traced: when the requested cell of this level already shows the edited id, no button
    // changes, so that button keeps its id, cell and hold action.
    const bool shown = std::any_of(here.begin(), here.end(), [&](const DeckButton* b) {
        return b->position == position && b->actionId && *b->actionId == edited.id;
    });
    if (!shown) {
        // This refusal comes after the copies were rewritten; a refused outcome changes nothing,
        // so those rewrites are dropped with it.
        if (auto problem = replaceProblem(target, level, position)) {
            return *problem;
        }
        removeButtonsAt(target, level, position);
        addButtonTo(target, level, position, edited.id);
    }
    // An empty string means success; saveAction treats any other value as the error reply to send.
    return {};
}

}  // namespace

void updatePositions(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing updatePositions message");
    const auto profileId = stringMember(message, "profileId");
    const auto* moves = objectArrayMember(message, "buttons");
    const auto level = requestedLevel(message);
    // A folderId of the wrong type fails here too, because requestedLevel returns nullopt for it.
    if (!profileId || moves == nullptr || !level) {
        refuseEdit(ctx, kMissingData, "updatePositions: Missing profileId or buttons");
        return;
    }
    // Filled inside the change and read by the after-change callback, which runs only when the
    // change was committed.
    std::vector<DeckButton> buttonsAfter;
    const auto change = [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound,
                                        "updatePositions: Profile not found: " + *profileId);
        }
        if (auto problem = levelProblem(*profile, *level)) {
            return EditOutcome::refused(*problem);
        }
        // Only this level's buttons move: an id from another level is skipped like an unknown
        // one, so a stale page never pulls a button out of its folder.
        const auto here = buttonsOfLevel(*profile, *level);
        // objectArrayMember has already checked that each element is an object, so get_object
        // cannot fail here.
        for (const auto& element : *moves) {
            const auto& move = element.get_object();
            const auto id = stringMember(move, "id");
            const auto position = intMember(move, "position");
            // An entry without a usable id or position is skipped, not refused.
            if (!id || !position) {
                continue;
            }
            // One move into cell 0 of a folder refuses the whole request, which also drops the
            // moves earlier entries already made.
            if (*level && *position == 0) {
                return EditOutcome::refused(kBackCell);
            }
            auto button = std::find_if(here.begin(), here.end(),
                                       [&](const DeckButton* b) { return b->id == *id; });
            // An id not found among this level's buttons is ignored.
            if (button != here.end()) {
                (*button)->position = *position;
            }
        }
        // A copy of the profile's whole button list after the moves, so the cloud sync below works
        // from its own data and not from the store.
        buttonsAfter = profile->buttons;
        // The count covers the entries sent, skipped ones included: three entries of which one
        // lacks an id still log 3.
        return EditOutcome::applied(
            "updatePositions: Saved " + std::to_string(moves->size()) + " button positions",
            R"({"type":"positionsUpdated","success":true})");
    };
    // Runs only when the change was committed, before the result of the write to disk is known.
    runEdit(ctx, change, [&] {
        const auto& services = ctx.services();
        // Folders do not sync: a folder's grid has nothing to push.
        if (*level || services.positionSync == nullptr || !services.cloudSignedIn ||
            !services.cloudSignedIn()) {
            return;
        }
        // The outcome is only traced; it may arrive on any thread, and the debug log is
        // thread-safe, so it does not hop back to the connection.
        DebugLog* debugLog = services.debugLog;
        services.positionSync->syncPositionsToCloud(
            *profileId, buttonsAfter, [debugLog](std::optional<std::string> failure) {
                if (debugLog == nullptr) {
                    return;
                }
                debugLog->log(failure ? "updatePositions: Cloud sync failed - " + *failure
                                      : "updatePositions: Synced to cloud");
            });
    });
}

namespace {

/// Moves the buttons of @p folder to the free cells of its own level, else of the levels
/// above it, and removes the folder. False (and @p profile half changed: the caller drops
/// it) when some button finds no free cell anywhere.
bool emptyFolderUpwards(Profile& profile, const std::string& folderId) {
    // The caller has just found this id as a folder in the profile, so folder is not null.
    DeckButton* folder = findFolder(profile, folderId);
    // home is the level that holds the folder; its buttons try it first.
    const Level home = levelOf(profile, folderId);
    folder->position = -1;  // its cell is free for its own buttons
    // Only the folder's own level is listed; a nested folder is moved as a single button.
    auto inside = buttonsOfLevel(std::as_const(profile), Level{folderId});
    // Sorted by cell so the buttons claim free cells in their old order; stable_sort keeps list
    // order for equal cells.
    std::stable_sort(inside.begin(), inside.end(), [](const DeckButton* a, const DeckButton* b) {
        return a->position < b->position;
    });
    // The ids are copied out, and each button is found again by id after it moves rather than
    // reached through the pointers in inside.
    std::vector<std::string> ids;
    for (const DeckButton* button : inside) {
        ids.push_back(button->id);
    }
    auto path = folderPath(profile, home);
    for (const auto& id : ids) {
        bool placed = false;
        // up counts down from path.size() to 0. With a path of two folders, the last one is tried
        // first, then the first, then the top level at up == 0.
        for (int up = static_cast<int>(path.size()); up >= 0 && !placed; --up) {
            const Level target = up == 0 ? Level{} : Level{path[up - 1]};
            // The button takes the first free cell of the nearest level that has one; its position
            // is set after moveToLevel has put it in that level.
            if (const auto cell = firstFreeCell(profile, target)) {
                moveToLevel(profile, id, target);
                findButton(profile, id)->position = *cell;
                placed = true;
            }
        }
        // Buttons already moved stay moved; the caller refuses, which drops the half-done change.
        if (!placed) {
            return false;
        }
    }
    // The folder is detached from its parent level before it is erased; by now all its buttons
    // have moved out.
    moveToLevel(profile, folderId, std::nullopt);
    std::erase_if(profile.buttons, [&](const DeckButton& b) { return b.id == folderId; });
    return true;
}

/// Removes @p folderId and every button inside it, at any depth.
void deleteFolderWithContents(Profile& profile, const std::string& folderId) {
    // gone holds every button nested under the folder at any depth, plus the folder itself, so one
    // erase_if pass removes them all.
    auto gone = descendantsOf(profile, folderId);
    gone.push_back(folderId);
    // Only the folder is detached from its parent level; the other buttons leave along with the
    // folders they sit in.
    moveToLevel(profile, folderId, std::nullopt);
    const std::set<std::string> ids(gone.begin(), gone.end());
    std::erase_if(profile.buttons, [&](const DeckButton& b) { return ids.count(b.id) != 0; });
}

}  // namespace

void deleteButton(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing deleteButton message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    const auto level = requestedLevel(message);
    if (!profileId || !position || !level) {
        refuseEdit(ctx, kMissingData, "deleteButton: Missing profileId or position");
        return;
    }
    // Read only when the cell holds a folder: "delete" removes the folder with its contents,
    // "moveUp" moves its buttons out, and anything else is refused.
    const auto contents = stringMember(message, "contents");
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound, "deleteButton: Profile not found");
        }
        if (auto problem = levelProblem(*profile, *level)) {
            return EditOutcome::refused(*problem);
        }
        std::string note = "deleteButton: Removed button at position " + std::to_string(*position);
        // Only this level's buttons are searched, so a folder with the same cell number at another
        // level is untouched.
        const auto here = buttonsOfLevel(std::as_const(*profile), *level);
        const auto folder = std::find_if(here.begin(), here.end(), [&](const DeckButton* b) {
            return b->position == *position && b->isFolder;
        });
        // A copy: the folder's own id goes when the folder does.
        const std::string folderId = folder == here.end() ? std::string() : (*folder)->id;
        if (folder == here.end()) {
            // Not a folder: whatever sits at the cell is removed. This branch does not check that
            // anything was there.
            removeButtonsAt(*profile, *level, *position);
        } else if (contents == "delete") {
            deleteFolderWithContents(*profile, folderId);
            note += ", a folder, with the buttons inside it";
        } else if (contents == "moveUp") {
            // Its buttons may take the folder's own cell, so nothing else at it is removed.
            if (!emptyFolderUpwards(*profile, folderId)) {
                // Some button found no free cell at the folder's level or any level above it; the
                // refusal drops the buttons already moved.
                return EditOutcome::refused(kNoFreeCell);
            }
            note += ", a folder, whose buttons moved up";
        } else {
            // Also reached when contents is absent, since an absent optional compares unequal to
            // both strings.
            return EditOutcome::refused(kContentsChoice);
        }
        return EditOutcome::applied(std::move(note), R"({"type":"buttonDeleted","success":true})");
    });
}

void addButton(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing addButton message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    const auto actionId = stringMember(message, "actionId");
    const auto level = requestedLevel(message);
    if (!profileId || !position || !actionId || !level) {
        refuseEdit(ctx, kMissingData, "addButton: Missing data");
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* target = findProfile(profiles, *profileId);
        if (target == nullptr) {
            return EditOutcome::refused(kProfileNotFound, "addButton: Profile not found");
        }
        // Passing the position makes cell 0 of a folder a refusal.
        if (auto problem = levelProblem(*target, *level, *position)) {
            return EditOutcome::refused(*problem);
        }
        // The action may live in any profile; the first profile in list order that stores the id
        // supplies it.
        const Action* found = nullptr;
        for (const auto& profile : profiles) {
            auto it = std::find_if(profile.actions.begin(), profile.actions.end(),
                                   [&](const Action& a) { return a.id == *actionId; });
            if (it != profile.actions.end()) {
                found = &*it;
                break;
            }
        }
        if (found == nullptr) {
            return EditOutcome::refused(kActionNotFound,
                                        "addButton: Action not found: " + *actionId);
        }
        // Checked after the action lookup, so an unknown action is reported ahead of a folder in
        // the cell.
        if (auto problem = replaceProblem(*target, *level, *position)) {
            return EditOutcome::refused(*problem);
        }
        // Copied now for the log line, while found still points at the stored action.
        const std::string actionName = found->name;
        const bool targetHasIt = std::any_of(target->actions.begin(), target->actions.end(),
                                             [&](const Action& a) { return a.id == *actionId; });
        // An action found only in another profile is copied in under the same id, so the target
        // holds the action its new button shows; the original stays where it was.
        if (!targetHasIt) {
            Action copy = *found;  // copied before push_back may move the original
            target->actions.push_back(std::move(copy));
        }
        // The cell is cleared before the new button goes in, so the new button is all it holds.
        removeButtonsAt(*target, *level, *position);
        addButtonTo(*target, *level, *position, *actionId);
        return EditOutcome::applied("addButton: Added button at position " +
                                        std::to_string(*position) + " with action " + actionName,
                                    R"({"type":"buttonAdded","success":true})");
    });
}

void saveAction(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing saveAction message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    const auto* request = objectMember(message, "action");
    const auto level = requestedLevel(message);
    if (!profileId || !position || request == nullptr || !level) {
        // No log line is given, so refuseEdit only replies.
        refuseEdit(ctx, kMissingData);
        return;
    }
    // name and type must both be strings in the action object; the rest is read by
    // actionFromRequest.
    if (!stringMember(*request, "name") || !stringMember(*request, "type")) {
        refuseEdit(ctx, errorReply("Invalid action data"));
        return;
    }
    // With "actionId" the request edits that action in place instead of creating one.
    const auto editedId = stringMember(message, "actionId");
    // Built once, outside the change: a new action's id is minted here, before the change runs
    // under the store's lock.
    Action action =
        actionFromRequest(*request, editedId.value_or(newUuidString()), /*withCustomIcon=*/true);
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        if (auto problem = levelProblem(*profile, *level, *position)) {
            return EditOutcome::refused(*problem);
        }
        // An edit goes through replaceAction, which rewrites every profile's copy of the id and
        // adds a button only if the cell does not already show it.
        if (editedId) {
            if (auto error = replaceAction(profiles, *profile, *level, *position, action);
                !error.empty()) {
                return EditOutcome::refused(std::move(error));
            }
        } else {
            if (auto problem = replaceProblem(*profile, *level, *position)) {
                return EditOutcome::refused(*problem);
            }
            // Pushed as a copy, since action.name is still read for the log line below.
            profile->actions.push_back(action);
            removeButtonsAt(*profile, *level, *position);
            // A new action always gets a new button at the cell, which replaces whatever plain
            // button was there.
            addButtonTo(*profile, *level, *position, action.id);
        }
        return EditOutcome::applied("saveAction: Saved action '" + action.name + "' at position " +
                                        std::to_string(*position),
                                    R"({"type":"actionSaved","success":true})");
    });
}

void deleteAction(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing deleteAction message");
    const auto actionId = stringMember(message, "actionId");
    if (!actionId) {
        refuseEdit(ctx, errorReply("Missing actionId"));
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        // The pauses of a chain being deleted go with it, unless another chain or a button
        // still names them.
        std::set<std::string> pauses;
        // The candidates are the steps of every stored copy of the chain being deleted, in any
        // profile.
        for (const auto& profile : profiles) {
            for (const auto& action : profile.actions) {
                if (action.id == *actionId && action.actions) {
                    pauses.insert(action.actions->begin(), action.actions->end());
                }
            }
        }
        // A step is kept if any other chain in any profile uses it, or any button taps or holds
        // it.
        for (const auto& profile : profiles) {
            for (const auto& action : profile.actions) {
                if (action.id != *actionId && action.actions) {
                    for (const auto& step : *action.actions) {
                        pauses.erase(step);
                    }
                }
            }
            for (const auto& button : profile.buttons) {
                for (const auto* named : {&button.actionId, &button.holdActionId}) {
                    if (*named) {
                        pauses.erase(**named);
                    }
                }
            }
        }
        // Set when any profile stored the action; the erase_if predicate records this as a side
        // effect.
        bool held = false;
        for (auto& profile : profiles) {
            const auto before = profile.actions.size();
            std::erase_if(profile.actions, [&](const Action& a) {
                const bool deleted = a.id == *actionId;
                held = held || deleted;
                // A candidate is erased only if isChainPause says it is a pause; other unshared
                // steps stay in the profile.
                return deleted || (pauses.count(a.id) != 0 && isChainPause(a));
            });
            // Profiles that removed nothing are skipped for the button cleanup below.
            if (profile.actions.size() == before) {
                continue;
            }
            // The ids are gathered first, so buttons are not erased from the list while it is
            // being looped over.
            std::vector<std::string> shown;
            for (const auto& button : profile.buttons) {
                if (button.actionId && *button.actionId == *actionId) {
                    shown.push_back(button.id);
                }
            }
            for (const auto& id : shown) {
                // Each button is detached from its level, then erased. A button that only holds
                // the action is handled below.
                moveToLevel(profile, id, std::nullopt);
                std::erase_if(profile.buttons, [&](const DeckButton& b) { return b.id == id; });
            }
        }
        // Reached after the erasing above; the refusal drops that erasing, so an unknown id
        // changes nothing.
        if (!held) {
            return EditOutcome::refused(kActionNotFound,
                                        "deleteAction: Action not found " + *actionId);
        }
        // A button that ran it on a long press keeps its tap and loses only the hold.
        for (auto& profile : profiles) {
            // This pass covers every profile, including those the loop above skipped.
            for (auto& button : profile.buttons) {
                if (button.holdActionId && *button.holdActionId == *actionId) {
                    button.holdActionId.reset();
                }
            }
        }
        return EditOutcome::applied("deleteAction: Deleted action " + *actionId,
                                    R"({"type":"actionDeleted","success":true})");
    });
}

void saveConfig(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing saveConfig message");
    const auto* request = objectMember(message, "profile");
    // The id is read from inside the profile object; with no object, the id counts as missing.
    const auto profileId = request != nullptr ? stringMember(*request, "id") : std::nullopt;
    if (!profileId) {
        refuseEdit(ctx, errorReply("Missing profile data"),
                   "saveConfig: Missing profile data or profile id");
        return;
    }
    // Filled inside the change and logged by the after-change callback.
    std::size_t buttonCount = 0;
    std::size_t actionCount = 0;
    std::vector<std::string> repairs;
    const auto change = [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound,
                                        "saveConfig: Profile not found: " + *profileId);
        }
        // Without a usable buttons member (one non-object element is enough to lose it), the
        // buttons stay as stored and only the action pruning below runs.
        if (const auto* buttons = objectArrayMember(*request, "buttons")) {
            // The request says which buttons stay and where; a button it names keeps every
            // member the request does not carry (a hold action, a folder's face and contents).
            std::vector<DeckButton> updated;
            for (const auto& element : *buttons) {
                const auto& b = element.get_object();
                const auto id = stringMember(b, "id");
                const auto position = intMember(b, "position");
                // An element without an id or position is skipped. Since only listed buttons are
                // kept, a stored button named only by such an element is dropped.
                if (!id || !position) {
                    continue;
                }
                const DeckButton* stored = findButton(std::as_const(*profile), *id);
                // An id not stored yet starts as a default DeckButton; a known one starts as its
                // stored copy.
                DeckButton button = stored != nullptr ? *stored : DeckButton{};
                button.id = *id;
                button.position = *position;
                // carried tests presence only, so a key sent as null counts as carried.
                const auto carried = [&](std::string_view key) { return b.contains(key); };
                for (auto [key, member] : {std::pair{"actionId", &button.actionId},
                                           {"name", &button.name},
                                           {"icon", &button.icon},
                                           {"color", &button.color},
                                           {"holdActionId", &button.holdActionId}}) {
                    // A carried key overwrites the member with stringMember's result, so it can
                    // also clear it; a key that is not carried leaves the stored value.
                    if (carried(key)) {
                        *member = stringMember(b, key);
                    }
                }
                if (carried("isFolder")) {
                    // When boolMember yields nothing for a carried key, the button is not a
                    // folder.
                    button.isFolder = boolMember(b, "isFolder").value_or(false);
                }
                if (carried("folderContents")) {
                    button.folderContents = stringArrayMember(b, "folderContents");
                }
                updated.push_back(std::move(button));
            }
            // The profile's buttons become exactly the request's list, in the request's order;
            // stored buttons it does not name are gone.
            profile->buttons = std::move(updated);
            // Folders are repaired only after the whole list is replaced; the messages this
            // returns are logged once the change is committed.
            repairs = repairFolders(*profile);
        }
        // Runs whether or not buttons were sent. Actions that no button reaches, directly or
        // through chain steps at any depth, are removed from this profile.
        const auto used = actionsInUse(*profile);
        std::erase_if(profile->actions,
                      [&](const Action& action) { return used.count(action.id) == 0; });
        buttonCount = profile->buttons.size();
        actionCount = profile->actions.size();
        return EditOutcome::applied(
            "saveConfig: Saved profile '" + profile->name + "'",
            R"({"type":"configSaved","success":true,"message":"Configuration saved"})");
    };
    // Logged after the commit and before the save result arrives, so these lines come before the
    // success or failure line.
    runEdit(ctx, change, [&] {
        for (const auto& repair : repairs) {
            ctx.log("saveConfig: " + repair);
        }
        ctx.log("saveConfig: Updated " + std::to_string(buttonCount) + " buttons");
        ctx.log("saveConfig: Kept " + std::to_string(actionCount) + " actions");
    });
}

void moveButton(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing moveButton message");
    const auto profileId = stringMember(message, "profileId");
    const auto buttonId = stringMember(message, "buttonId");
    const auto position = intMember(message, "position");
    const auto level = requestedLevel(message);
    if (!profileId || !buttonId || !position || !level) {
        refuseEdit(ctx, kMissingData, "moveButton: Missing data");
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        // The mover may sit at any level; from records which one.
        DeckButton* mover = findButton(*profile, *buttonId);
        if (mover == nullptr) {
            return EditOutcome::refused(kButtonNotFound);
        }
        if (auto problem = levelProblem(*profile, *level, *position)) {
            return EditOutcome::refused(*problem);
        }
        // Only the target cell is checked. The occupant goes to the mover's old cell, which the
        // mover held until now.
        if (!isUsableCell(*profile, *level, *position)) {
            return EditOutcome::refused(kOffGrid);
        }
        const Level from = levelOf(*profile, *buttonId);
        // Read before anything moves, since the mover's position is overwritten below.
        const int fromPosition = mover->position;
        // Whoever is in the cell goes to the mover's old cell: the same checks hold for it.
        std::optional<std::string> occupant;
        // The first other button at the target cell of the target level. The mover itself is
        // passed over, so a move onto its own cell has no occupant.
        for (const DeckButton* button : buttonsOfLevel(std::as_const(*profile), *level)) {
            if (button->position == *position && button->id != *buttonId) {
                occupant = button->id;
                break;
            }
        }
        const auto fits = [&](const std::string& id,
                              const Level& into) -> std::optional<std::string> {
            // Ordinary buttons always fit; only folders have nesting rules.
            if (findFolder(*profile, id) == nullptr) {
                return std::nullopt;
            }
            if (isWithin(*profile, into, id)) {
                return kIntoItself;
            }
            // Traced: a folder whose height is 2, going into a level of depth 1, is allowed only
            // if 1 + 2 is at most kMaxFolderDepth.
            if (levelDepth(*profile, into) + folderHeight(*profile, id) > kMaxFolderDepth) {
                return kTooDeep;
            }
            return std::nullopt;
        };
        if (auto problem = fits(*buttonId, *level)) {
            return EditOutcome::refused(*problem);
        }
        if (occupant) {
            // The swap must work both ways: a folder in the target cell is checked against the
            // mover's old level.
            if (auto problem = fits(*occupant, from)) {
                return EditOutcome::refused(*problem);
            }
        }
        // Within one level only the positions change; across levels, the two buttons first trade
        // levels.
        if (*level != from) {
            moveToLevel(*profile, *buttonId, *level);
            if (occupant) {
                moveToLevel(*profile, *occupant, from);
            }
        }
        // Looked up again by id after the level moves, instead of writing through mover.
        findButton(*profile, *buttonId)->position = *position;
        if (occupant) {
            // The occupant takes the mover's old cell, which completes the swap.
            findButton(*profile, *occupant)->position = fromPosition;
        }
        return EditOutcome::applied("moveButton: Moved button " + *buttonId + " to position " +
                                        std::to_string(*position) +
                                        (*level ? " of folder " + **level : std::string()),
                                    R"({"type":"buttonMoved","success":true})");
    });
}

namespace {

/// Sets a folder's optional icon or color from @p message: absent keeps it, null or an empty
/// string removes it.
void applyFaceMember(const boost::json::object& message, std::string_view key,
                     std::optional<std::string>& member) {
    const auto* value = message.if_contains(key);
    if (value == nullptr) {
        return;
    }
    const auto text = stringMember(message, key);
    member = text && !text->empty() ? text : std::nullopt;
}

}  // namespace

void addFolder(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing addFolder message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    const auto name = stringMember(message, "name");
    const auto level = requestedLevel(message);
    if (!profileId || !position || !name || !level) {
        refuseEdit(ctx, kMissingData, "addFolder: Missing data");
        return;
    }
    // Minted once before the change and returned to the client in the reply as buttonId.
    const std::string folderId = newUuidString();
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        if (auto problem = levelProblem(*profile, *level, *position)) {
            return EditOutcome::refused(*problem);
        }
        if (!isUsableCell(*profile, *level, *position)) {
            return EditOutcome::refused(kOffGrid);
        }
        // A new folder adds one level: at a level of depth d it needs d + 1 to be at most
        // kMaxFolderDepth.
        if (levelDepth(*profile, *level) + 1 > kMaxFolderDepth) {
            return EditOutcome::refused(kTooDeep);
        }
        const auto here = buttonsOfLevel(std::as_const(*profile), *level);
        // A folder never replaces anything: any button at the cell, folder or not, causes a
        // refusal.
        if (std::any_of(here.begin(), here.end(),
                        [&](const DeckButton* b) { return b->position == *position; })) {
            return EditOutcome::refused(kCellTaken);
        }
        DeckButton folder;
        folder.id = folderId;
        folder.position = *position;
        folder.isFolder = true;
        // The folder starts with an empty contents list rather than none.
        folder.folderContents.emplace();
        folder.name = *name;
        applyFaceMember(message, "icon", folder.icon);
        applyFaceMember(message, "color", folder.color);
        profile->buttons.push_back(std::move(folder));
        // Appended first, then moveToLevel puts it into the requested level by its id.
        moveToLevel(*profile, folderId, *level);
        // The id is escaped for JSON, so the client can address the new folder.
        return EditOutcome::applied(
            "addFolder: Added folder '" + *name + "' at position " + std::to_string(*position),
            R"({"type":"folderAdded","success":true,"buttonId":")" + jsonEscape(folderId) + "\"}");
    });
}

void editFolder(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing editFolder message");
    const auto profileId = stringMember(message, "profileId");
    const auto buttonId = stringMember(message, "buttonId");
    const auto name = stringMember(message, "name");
    if (!profileId || !buttonId || !name) {
        refuseEdit(ctx, kMissingData, "editFolder: Missing data");
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        // Found by id at any level; this request reads no folderId.
        DeckButton* folder = findFolder(*profile, *buttonId);
        if (folder == nullptr) {
            return EditOutcome::refused(kFolderNotFound);
        }
        folder->name = *name;
        // icon and color change only when the request carries them.
        applyFaceMember(message, "icon", folder->icon);
        applyFaceMember(message, "color", folder->color);
        return EditOutcome::applied("editFolder: Folder " + *buttonId + " is now '" + *name + "'",
                                    R"({"type":"folderEdited","success":true})");
    });
}

void createProfile(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing createProfile message");
    const auto name = stringMember(message, "name");
    if (!name) {
        refuseEdit(ctx, errorReply("Missing name"));
        return;
    }
    // Built outside the change with a fresh id, a default icon and a grid of 5 rows by 4 columns.
    Profile profile;
    profile.id = newUuidString();
    profile.name = *name;
    profile.icon = "square.grid.3x3.fill";
    profile.rows = 5;
    profile.columns = 4;
    runEdit(ctx, [&](ProfileList& profiles) {
        // Pushed as a copy, since profile.id is still read for the log line and the reply.
        profiles.push_back(profile);
        return EditOutcome::applied("createProfile: Created '" + *name + "' with id " + profile.id,
                                    R"({"type":"profileCreated","success":true,"profileId":")" +
                                        jsonEscape(profile.id) + "\"}");
    });
}

void renameProfile(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing renameProfile message");
    const auto profileId = stringMember(message, "profileId");
    const auto name = stringMember(message, "name");
    if (!profileId || !name) {
        refuseEdit(ctx, kMissingData);
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        profile->name = *name;
        return EditOutcome::applied("renameProfile: Renamed to '" + *name + "'",
                                    R"({"type":"profileRenamed","success":true})");
    });
}

void reorderProfiles(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing reorderProfiles message");
    const auto order = stringArrayMember(message, "profileIds");
    if (!order) {
        refuseEdit(ctx, errorReply("Missing profileIds"));
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        // Each stored profile is placed exactly once, so an id named twice can neither
        // duplicate a profile nor drop one.
        std::vector<bool> placed(profiles.size(), false);
        ProfileList reordered;
        reordered.reserve(profiles.size());
        // Traced: stored A, B, C with the order C, C, X places C, skips the second C and the
        // unknown X, then appends A and B, giving C, A, B.
        for (const auto& id : *order) {
            for (std::size_t i = 0; i < profiles.size(); ++i) {
                // placed is tested first, so a profile that has already been moved from is never
                // read again.
                if (!placed[i] && profiles[i].id == id) {
                    placed[i] = true;
                    reordered.push_back(std::move(profiles[i]));
                    break;
                }
            }
        }
        // Profiles the order leaves out keep their relative order at the end.
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            if (!placed[i]) {
                reordered.push_back(std::move(profiles[i]));
            }
        }
        // The old list now holds only moved-from profiles, and it is replaced whole.
        profiles = std::move(reordered);
        return EditOutcome::applied(
            "reorderProfiles: Reordered " + std::to_string(profiles.size()) + " profiles",
            R"({"type":"profilesReordered","success":true})");
    });
}

void deleteProfile(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing deleteProfile message");
    const auto profileId = stringMember(message, "profileId");
    if (!profileId) {
        refuseEdit(ctx, errorReply("Missing profileId"));
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        // The count is checked before the id: with one profile left, every request is refused,
        // even one naming an unknown id.
        if (profiles.size() < 2) {
            return EditOutcome::refused(errorReply("Cannot delete last profile"));
        }
        std::erase_if(profiles, [&](const Profile& p) { return p.id == *profileId; });
        return EditOutcome::applied("deleteProfile: Deleted profile " + *profileId,
                                    R"({"type":"profileDeleted","success":true})");
    });
}

}  // namespace quindle::messages
