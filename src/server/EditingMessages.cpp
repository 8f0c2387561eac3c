#include <algorithm>

#include "model/Uuid.h"
#include "server/ActionRequest.h"
#include "server/EditTransaction.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {
namespace {

using ProfileList = ConfigManager::ProfileList;

Profile* findProfile(ProfileList& profiles, const std::string& id) {
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [&](const Profile& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
}

void removeButtonsAt(Profile& profile, int position) {
    std::erase_if(profile.buttons, [&](const DeckButton& b) { return b.position == position; });
}

DeckButton newButton(int position, std::string actionId) {
    DeckButton button;
    button.id = newUuidString();
    button.position = position;
    button.actionId = std::move(actionId);
    button.isFolder = false;
    return button;
}

/// Every element is an object (a member given as anything else counts as missing).
const boost::json::array* objectArrayMember(const boost::json::object& o, std::string_view key) {
    const auto* array = arrayMember(o, key);
    if (array == nullptr ||
        !std::all_of(array->begin(), array->end(), [](const auto& v) { return v.is_object(); })) {
        return nullptr;
    }
    return array;
}

const std::string kMissingData = errorReply("Missing data");
const std::string kProfileNotFound = errorReply("Profile not found");
const std::string kActionNotFound = errorReply("Action not found");

/// The request's description of the action over @p stored: members the request cannot carry
/// (url, and whatever a newer build stored) stay as they were.
Action editedCopy(const Action& edited, const Action& stored) {
    Action copy = edited;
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
/// @p target show it. A button that already shows it keeps its id and cell, and chains, which
/// name steps by id, run the edited action. Members the request cannot carry are kept. An
/// action of a kind this build does not know is refused: its form would drop what it means.
std::string replaceAction(ProfileList& profiles, Profile& target, int position, Action edited) {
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
    if (first == nullptr) {
        return kActionNotFound;
    }
    // A profile that gains its first copy takes the kept members of the first one found.
    Action added = editedCopy(edited, *first);
    for (auto& profile : profiles) {
        for (auto& stored : profile.actions) {
            if (stored.id == edited.id) {
                stored = editedCopy(edited, stored);
            }
        }
    }
    if (std::none_of(target.actions.begin(), target.actions.end(),
                     [&](const Action& a) { return a.id == edited.id; })) {
        target.actions.push_back(std::move(added));
    }
    const bool shown =
        std::any_of(target.buttons.begin(), target.buttons.end(), [&](const DeckButton& b) {
            return b.position == position && b.actionId && *b.actionId == edited.id;
        });
    if (!shown) {
        removeButtonsAt(target, position);
        target.buttons.push_back(newButton(position, edited.id));
    }
    return {};
}

}  // namespace

void updatePositions(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing updatePositions message");
    const auto profileId = stringMember(message, "profileId");
    const auto* moves = objectArrayMember(message, "buttons");
    if (!profileId || moves == nullptr) {
        refuseEdit(ctx, kMissingData, "updatePositions: Missing profileId or buttons");
        return;
    }
    std::vector<DeckButton> buttonsAfter;
    const auto change = [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound,
                                        "updatePositions: Profile not found: " + *profileId);
        }
        for (const auto& element : *moves) {
            const auto& move = element.get_object();
            const auto id = stringMember(move, "id");
            const auto position = intMember(move, "position");
            if (!id || !position) {
                continue;
            }
            auto button = std::find_if(profile->buttons.begin(), profile->buttons.end(),
                                       [&](const DeckButton& b) { return b.id == *id; });
            if (button != profile->buttons.end()) {
                button->position = *position;
            }
        }
        buttonsAfter = profile->buttons;
        return EditOutcome::applied(
            "updatePositions: Saved " + std::to_string(moves->size()) + " button positions",
            R"({"type":"positionsUpdated","success":true})");
    };
    runEdit(ctx, change, [&] {
        const auto& services = ctx.services();
        if (services.positionSync == nullptr || !services.cloudSignedIn ||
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

void deleteButton(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing deleteButton message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    if (!profileId || !position) {
        refuseEdit(ctx, kMissingData, "deleteButton: Missing profileId or position");
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound, "deleteButton: Profile not found");
        }
        removeButtonsAt(*profile, *position);
        return EditOutcome::applied(
            "deleteButton: Removed button at position " + std::to_string(*position),
            R"({"type":"buttonDeleted","success":true})");
    });
}

void addButton(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing addButton message");
    const auto profileId = stringMember(message, "profileId");
    const auto position = intMember(message, "position");
    const auto actionId = stringMember(message, "actionId");
    if (!profileId || !position || !actionId) {
        refuseEdit(ctx, kMissingData, "addButton: Missing data");
        return;
    }
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* target = findProfile(profiles, *profileId);
        if (target == nullptr) {
            return EditOutcome::refused(kProfileNotFound, "addButton: Profile not found");
        }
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
        const std::string actionName = found->name;
        const bool targetHasIt = std::any_of(target->actions.begin(), target->actions.end(),
                                             [&](const Action& a) { return a.id == *actionId; });
        if (!targetHasIt) {
            Action copy = *found;  // copied before push_back may move the original
            target->actions.push_back(std::move(copy));
        }
        removeButtonsAt(*target, *position);
        target->buttons.push_back(newButton(*position, *actionId));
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
    if (!profileId || !position || request == nullptr) {
        refuseEdit(ctx, kMissingData);
        return;
    }
    if (!stringMember(*request, "name") || !stringMember(*request, "type")) {
        refuseEdit(ctx, errorReply("Invalid action data"));
        return;
    }
    // With "actionId" the request edits that action in place instead of creating one.
    const auto editedId = stringMember(message, "actionId");
    Action action =
        actionFromRequest(*request, editedId.value_or(newUuidString()), /*withCustomIcon=*/true);
    runEdit(ctx, [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound);
        }
        if (editedId) {
            if (auto error = replaceAction(profiles, *profile, *position, action); !error.empty()) {
                return EditOutcome::refused(std::move(error));
            }
        } else {
            profile->actions.push_back(action);
            removeButtonsAt(*profile, *position);
            profile->buttons.push_back(newButton(*position, action.id));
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
        bool held = false;
        for (auto& profile : profiles) {
            const auto removed =
                std::erase_if(profile.actions, [&](const Action& a) { return a.id == *actionId; });
            if (removed == 0) {
                continue;
            }
            held = true;
            std::erase_if(profile.buttons, [&](const DeckButton& b) {
                return b.actionId && *b.actionId == *actionId;
            });
        }
        if (!held) {
            return EditOutcome::refused(kActionNotFound,
                                        "deleteAction: Action not found " + *actionId);
        }
        return EditOutcome::applied("deleteAction: Deleted action " + *actionId,
                                    R"({"type":"actionDeleted","success":true})");
    });
}

void saveConfig(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing saveConfig message");
    const auto* request = objectMember(message, "profile");
    const auto profileId = request != nullptr ? stringMember(*request, "id") : std::nullopt;
    if (!profileId) {
        refuseEdit(ctx, errorReply("Missing profile data"),
                   "saveConfig: Missing profile data or profile id");
        return;
    }
    std::size_t buttonCount = 0;
    std::size_t actionCount = 0;
    const auto change = [&](ProfileList& profiles) {
        Profile* profile = findProfile(profiles, *profileId);
        if (profile == nullptr) {
            return EditOutcome::refused(kProfileNotFound,
                                        "saveConfig: Profile not found: " + *profileId);
        }
        if (const auto* buttons = objectArrayMember(*request, "buttons")) {
            std::vector<DeckButton> updated;
            for (const auto& element : *buttons) {
                const auto& b = element.get_object();
                const auto id = stringMember(b, "id");
                const auto position = intMember(b, "position");
                if (!id || !position) {
                    continue;
                }
                DeckButton button;
                button.id = *id;
                button.position = *position;
                button.actionId = stringMember(b, "actionId");
                button.isFolder = boolMember(b, "isFolder").value_or(false);
                button.folderContents = stringArrayMember(b, "folderContents");
                updated.push_back(std::move(button));
            }
            profile->buttons = std::move(updated);
        }
        std::erase_if(profile->actions, [&](const Action& action) {
            return std::none_of(
                profile->buttons.begin(), profile->buttons.end(),
                [&](const DeckButton& b) { return b.actionId && *b.actionId == action.id; });
        });
        buttonCount = profile->buttons.size();
        actionCount = profile->actions.size();
        return EditOutcome::applied(
            "saveConfig: Saved profile '" + profile->name + "'",
            R"({"type":"configSaved","success":true,"message":"Configuration saved"})");
    };
    runEdit(ctx, change, [&] {
        ctx.log("saveConfig: Updated " + std::to_string(buttonCount) + " buttons");
        ctx.log("saveConfig: Kept " + std::to_string(actionCount) + " actions");
    });
}

void createProfile(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing createProfile message");
    const auto name = stringMember(message, "name");
    if (!name) {
        refuseEdit(ctx, errorReply("Missing name"));
        return;
    }
    Profile profile;
    profile.id = newUuidString();
    profile.name = *name;
    profile.icon = "square.grid.3x3.fill";
    profile.rows = 5;
    profile.columns = 4;
    runEdit(ctx, [&](ProfileList& profiles) {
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
        for (const auto& id : *order) {
            for (std::size_t i = 0; i < profiles.size(); ++i) {
                if (!placed[i] && profiles[i].id == id) {
                    placed[i] = true;
                    reordered.push_back(std::move(profiles[i]));
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            if (!placed[i]) {
                reordered.push_back(std::move(profiles[i]));
            }
        }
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
        if (profiles.size() < 2) {
            return EditOutcome::refused(errorReply("Cannot delete last profile"));
        }
        std::erase_if(profiles, [&](const Profile& p) { return p.id == *profileId; });
        return EditOutcome::applied("deleteProfile: Deleted profile " + *profileId,
                                    R"({"type":"profileDeleted","success":true})");
    });
}

}  // namespace quindle::messages
