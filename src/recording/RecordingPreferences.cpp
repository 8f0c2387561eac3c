#include "recording/RecordingPreferences.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace quindle {
namespace {
constexpr const char* kAppNameKey = "recordingAppName";
}  // namespace

RecordingPreferences::RecordingPreferences(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path RecordingPreferences::defaultFile() {
    return Paths::configDirectory() / "user-defaults.json";
}

void RecordingPreferences::loadLocked() {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    std::error_code existsError;
    if (!std::filesystem::exists(file_, existsError)) {
        return;
    }
    std::string text;
    if (auto ec = readWholeFile(file_, text)) {
        logLine("RecordingPreferences: cannot read " + file_.string() + ": " + ec.message());
        return;
    }
    try {
        const auto json = parseJson(text);
        if (const auto* object = json.if_object()) {
            if (const auto* name = object->if_contains(kAppNameKey); name && name->is_string()) {
                appName_ = std::string(name->get_string());
            }
        }
    } catch (const JsonDecodeError& e) {
        logLine("RecordingPreferences: ignoring " + file_.string() + ": " + e.what());
    }
}

std::optional<std::string> RecordingPreferences::recordingAppName() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return appName_;
}

void RecordingPreferences::setRecordingAppName(const std::string& name) {
    std::lock_guard lock(mutex_);
    loadLocked();
    appName_ = name;
    if (auto ec = ensurePrivateDirectory(file_.parent_path())) {
        logLine("RecordingPreferences: cannot create " + file_.parent_path().string() + ": " +
                ec.message());
        return;
    }
    const boost::json::object document{{kAppNameKey, name}};
    if (auto ec = writeFileAtomically(file_, boost::json::serialize(document))) {
        logLine("RecordingPreferences: cannot write " + file_.string() + ": " + ec.message());
    }
}

}  // namespace quindle
