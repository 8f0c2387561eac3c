#pragma once

#include <boost/json/object.hpp>

#include "server/MessageContext.h"

namespace quindle::messages {

// Core messages.
void ping(MessageContext& ctx, const boost::json::object& message);
void getConfig(MessageContext& ctx, const boost::json::object& message);
void execute(MessageContext& ctx, const boost::json::object& message);

// Editing messages: each changes the deck as one store transaction, replies, then broadcasts
// the new snapshot to every client.
void updatePositions(MessageContext& ctx, const boost::json::object& message);
void deleteButton(MessageContext& ctx, const boost::json::object& message);
void addButton(MessageContext& ctx, const boost::json::object& message);
void renameProfile(MessageContext& ctx, const boost::json::object& message);
void reorderProfiles(MessageContext& ctx, const boost::json::object& message);
void deleteProfile(MessageContext& ctx, const boost::json::object& message);
void createProfile(MessageContext& ctx, const boost::json::object& message);
void deleteAction(MessageContext& ctx, const boost::json::object& message);
void saveAction(MessageContext& ctx, const boost::json::object& message);
void saveConfig(MessageContext& ctx, const boost::json::object& message);
// Folders: a button moving between levels, and a folder's creation and face.
void moveButton(MessageContext& ctx, const boost::json::object& message);
void addFolder(MessageContext& ctx, const boost::json::object& message);
void editFolder(MessageContext& ctx, const boost::json::object& message);

// Live states: which profile a connection views (null: none, the page is hidden), and a
// paired device allowing a state command that arrived paused.
void viewProfile(MessageContext& ctx, const boost::json::object& message);
void allowState(MessageContext& ctx, const boost::json::object& message);

// Messages of the add-button dialog that need no other subsystem.
void getMarketplace(MessageContext& ctx, const boost::json::object& message);
void testAction(MessageContext& ctx, const boost::json::object& message);

// Recording and AI generation: their work runs on the main queue or in tasks, never blocking
// the connection's thread.
void generateAction(MessageContext& ctx, const boost::json::object& message);
void startRecording(MessageContext& ctx, const boost::json::object& message);
void stopRecording(MessageContext& ctx, const boost::json::object& message);
void getRecordingStatus(MessageContext& ctx, const boost::json::object& message);
/// Ends a recording owned by a connection that closed.
/// A connection has closed: its recording stops now, or after a grace period for a paired
/// device that may come back.
void recordingOwnerLeft(RecordingService& recording, const std::string& connectionId,
                        const std::string& deviceId);
/// A connection has opened: it takes over a recording its paired device owns.
void recordingOwnerAttached(RecordingService& recording, const std::string& connectionId,
                            const std::string& deviceId);

}  // namespace quindle::messages
