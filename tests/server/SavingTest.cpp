// How edits reach the disk: through the store's writer thread, never on a network thread, with
// failures reported to the editing client and the save state instead of being swallowed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServerFixture.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"
#include "server/Replies.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The name is pasted into the JSON without escaping, so callers pass names with no quotes or
// backslashes.
std::string createProfile(const std::string& name) {
    return R"({"type":"createProfile","name":")" + name + "\"}";
}

// Reads the file straight from disk rather than through the store, so the count shows what was
// actually written.
std::size_t profilesOnDisk(const std::filesystem::path& file) {
    std::string bytes;
    EXPECT_FALSE(readWholeFile(file, bytes));
    return decodeProfiles(bytes).size();
}

/// Sets or clears the immutable attribute of a folder (what `chattr +i` does): nobody, root
/// included, may then create or rename files in it. Cleared again when the guard goes.
class ImmutableFolder {
  public:
    // The attribute is applied at once; if that fails, applied() is false and the destructor
    // changes nothing.
    explicit ImmutableFolder(std::filesystem::path dir) : dir_(std::move(dir)) { set(true); }
    ~ImmutableFolder() { release(); }
    // Clears the attribute only if this guard set it, so a second call, or a call after a failed
    // set, does nothing.
    void release() {
        if (immutable_) {
            set(false);
        }
    }
    bool applied() const { return immutable_; }

  private:
    // Reads the folder's flags and toggles only the immutable bit, leaving the other attributes as
    // they were; immutable_ changes only if writing the flags back succeeds, and the descriptor is
    // closed on every path after a successful open.
    void set(bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
                immutable_ = on;
            }
        }
        ::close(fd);
    }
    std::filesystem::path dir_;
    bool immutable_ = false;
};

class SavingTest : public test::ServerFixture {};

// Each save-state change is recorded under the mutex, because the listener may be called off the
// test thread.
TEST_F(SavingTest, ReadOnlyFolderIsReportedKeptInMemoryAndClearedByTheNextSave) {
    std::mutex mutex;
    std::vector<std::optional<std::string>> states;
    config->setSaveStateListener([&](std::optional<std::string> error) {
        std::lock_guard lock(mutex);
        states.push_back(std::move(error));
    });
    auto editor = connect();
    auto watcher = connect();
    // The count on disk before freezing is the baseline for both of the later comparisons.
    const auto before = profilesOnDisk(config->profilesPath());

    ImmutableFolder frozen(config->directory());
    // When the attribute cannot be set, the save would not fail, so the test is skipped.
    if (!frozen.applied()) {
        GTEST_SKIP() << "the file system does not support the immutable attribute";
    }
    editor->send(createProfile("While frozen"));
    const auto reply = editor->readType("error");
    ASSERT_TRUE(reply);
    const std::string message(reply->at("message").as_string());
    // The editor's error and the store's save error carry the same text.
    EXPECT_EQ(message, "Could not save profiles.json: Operation not permitted");
    EXPECT_EQ(config->saveError(), message);
    // The deck keeps working in memory: both clients see the new profile.
    for (auto* client : {editor.get(), watcher.get()}) {
        const auto sync = client->readType("sync");
        ASSERT_TRUE(sync);
        EXPECT_NE(json::serialize(*sync).find("While frozen"), std::string::npos);
    }
    EXPECT_EQ(profilesOnDisk(config->profilesPath()), before);

    // The thaw must come before the next edit, whose save then writes both profiles.
    frozen.release();
    editor->send(createProfile("Thawed"));
    EXPECT_TRUE(editor->readType("profileCreated"));
    EXPECT_EQ(config->saveError(), std::nullopt);
    // Both edits are on disk now: the failed one was kept in memory and written with the next.
    EXPECT_EQ(profilesOnDisk(config->profilesPath()), before + 2);
    // Writes are drained before states is read, so every report from the writer has been recorded.
    config->drainWrites();
    std::lock_guard lock(mutex);
    // The frozen save reports the message and the thawed save reports nullopt; a state that stays
    // the same is reported only once.
    ASSERT_EQ(states.size(), 2U) << "one report per change of state";
    EXPECT_EQ(states[0], message);
    EXPECT_EQ(states[1], std::nullopt);
}

/// A file layer that holds its first write until the test opens the gate, and counts writes.
struct SlowDisk {
    std::mutex mutex;
    std::condition_variable changed;
    // holding becomes true once the first write waits at the gate, open once the test releases it;
    // writes counts the writes that passed the gate, guarded by mutex.
    bool holding = false;
    bool open = false;
    int writes = 0;

    // Only the first call (writes == 0) marks holding, wakes waitUntilHolding and blocks until
    // open; the file itself is written after the lock is dropped, so the gate never waits on the
    // disk.
    std::error_code write(const std::filesystem::path& file, std::string_view bytes) {
        {
            std::unique_lock lock(mutex);
            if (writes == 0) {
                holding = true;
                changed.notify_all();
                changed.wait(lock, [&] { return open; });
            }
            ++writes;
        }
        return writeFileAtomically(file, bytes);
    }
    void waitUntilHolding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class SlowDiskTest : public test::ServerFixture {
  protected:
    // The seed store creates the profiles file first, so the only writes that go through
    // disk.write come from edits.
    SlowDiskTest() {
        // The profiles file exists before the server starts, so the first write is an edit's.
        ConfigManager seed(dir / "config", background.get_executor());
        seed.loadProfiles();
        config = std::make_unique<ConfigManager>(
            dir / "config", background.get_executor(), 2s,
            [this](const std::filesystem::path& file, std::string_view bytes) {
                return disk.write(file, bytes);
            });
    }
    // A single network thread means a stalled network thread would also stall the other client's
    // pings.
    void customize(ServerServices& services) override { services.networkThreads = 1; }

    SlowDisk disk;
};

// Worked numbers: one held write for "First", then four edits queued while it is held, giving
// before + 1 + 4 profiles on disk after exactly two writes.
TEST_F(SlowDiskTest, AHeldWriteStallsNoOtherClientAndQueuedEditsLandInOneWrite) {
    const auto before = config->loadProfiles().size();
    auto first = connect();
    first->send(createProfile("First"));
    disk.waitUntilHolding();

    // One network thread serves every client; it is not the one waiting for the disk.
    auto other = connect();
    for (int i = 0; i < 3; ++i) {
        other->send(R"({"type":"ping"})");
        EXPECT_TRUE(other->readType("pong", 2s));
    }
    // Edits from other clients while the disk is held: applied in memory, write queued.
    constexpr int kQueued = 4;
    std::vector<std::unique_ptr<test::WsTestClient>> editors;
    for (int i = 0; i < kQueued; ++i) {
        editors.push_back(connect());
        editors.back()->send(createProfile("Queued " + std::to_string(i)));
    }
    // The store has all of them although nothing more reached the disk.
    while (config->loadProfiles().size() < before + 1 + kQueued) {
        std::this_thread::yield();
    }
    disk.release();

    EXPECT_TRUE(first->readType("profileCreated"));
    for (auto& editor : editors) {
        EXPECT_TRUE(editor->readType("profileCreated"));
    }
    config->drainWrites();
    // writes is guarded by disk.mutex, so it is read under that lock once the writes have drained.
    std::lock_guard lock(disk.mutex);
    EXPECT_EQ(disk.writes, 2) << "the held write, then one for everything queued meanwhile";
    EXPECT_EQ(profilesOnDisk(config->profilesPath()), before + 1 + kQueued);
}

/// A disk that refuses every write, as a full one does.
class FullDiskTest : public test::ServerFixture {
  protected:
    // The seed store writes profile a (action x, button bx at position 0) and profile b normally;
    // the store that follows fails every write as a full disk does.
    FullDiskTest() {
        ConfigManager seed(dir / "config", background.get_executor());
        seed.saveProfiles({test::makeProfile("a", {test::shellAction("x", "true")},
                                             {test::buttonAt("bx", 0, "x")}),
                           test::makeProfile("b")});
        config = std::make_unique<ConfigManager>(
            dir / "config", background.get_executor(), 2s,
            [](const std::filesystem::path&, std::string_view) {
                return std::make_error_code(std::errc::no_space_on_device);
            });
    }
};

// Each edit is answered with the save error, and both clients still get a snapshot that shows the
// edit, so nothing is lost while the disk stays full.
TEST_F(FullDiskTest, EveryEditAnswersTheSaveErrorAndKeepsItsChangeInMemory) {
    using Profiles = std::vector<Profile>;
    // Returns null when no profile has that id; hasButtonAt accepts that null, while holdsAction
    // must be given a profile that exists.
    const auto profile = [](const Profiles& profiles, const std::string& id) -> const Profile* {
        for (const auto& p : profiles) {
            if (p.id == id) {
                return &p;
            }
        }
        return nullptr;
    };
    const auto hasButtonAt = [](const Profile* p, int position) {
        return p != nullptr &&
               std::any_of(p->buttons.begin(), p->buttons.end(),
                           [&](const DeckButton& b) { return b.position == position; });
    };
    const auto holdsAction = [](const Profile& p, const std::string& name) {
        return std::any_of(p.actions.begin(), p.actions.end(),
                           [&](const Action& a) { return a.name == name; });
    };
    // Applied one after the other; each row checks the snapshot that follows its reply.
    const std::pair<std::string, std::function<bool(const Profiles&)>> table[] = {
        {createProfile("Kept"), [&](const Profiles& p) { return p.back().name == "Kept"; }},
        {R"({"type":"renameProfile","profileId":"b","name":"Renamed"})",
         [&](const Profiles& p) { return profile(p, "b")->name == "Renamed"; }},
        {R"({"type":"reorderProfiles","profileIds":["b","a"]})",
         [&](const Profiles& p) { return p.front().id == "b"; }},
        {R"({"type":"saveAction","profileId":"a","position":2,)"
         R"("action":{"name":"New","type":"shell","command":"true"}})",
         [&](const Profiles& p) { return holdsAction(*profile(p, "a"), "New"); }},
        {R"({"type":"addButton","profileId":"b","position":5,"actionId":"x"})",
         [&](const Profiles& p) { return hasButtonAt(profile(p, "b"), 5); }},
        {R"({"type":"updatePositions","profileId":"a","buttons":[{"id":"bx","position":7}]})",
         [&](const Profiles& p) { return hasButtonAt(profile(p, "a"), 7); }},
        {R"({"type":"deleteButton","profileId":"b","position":5})",
         [&](const Profiles& p) { return !hasButtonAt(profile(p, "b"), 5); }},
        {R"({"type":"saveConfig","profile":{"id":"a","buttons":[)"
         R"({"id":"bx","position":7,"actionId":"x"}]}})",
         [&](const Profiles& p) { return !holdsAction(*profile(p, "a"), "New"); }},
        {R"({"type":"deleteAction","actionId":"x"})",
         [&](const Profiles& p) { return !holdsAction(*profile(p, "b"), "Action x"); }},
        {R"({"type":"deleteProfile","profileId":"b"})",
         [&](const Profiles& p) { return profile(p, "b") == nullptr; }},
    };
    // Built from the same error code as the writer's, so the text matches the platform's wording.
    const std::string cause = "Could not save profiles.json: " +
                              std::make_error_code(std::errc::no_space_on_device).message();
    auto editor = connect();
    auto watcher = connect();
    // Rows run in order on one store, so each row's check sees every change made by the rows
    // before it.
    for (const auto& [request, changed] : table) {
        editor->send(request);
        const auto reply = editor->read();
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(*reply, errorReply(cause)) << request;
        for (auto* client : {editor.get(), watcher.get()}) {
            const auto sync = client->readType("sync");
            ASSERT_TRUE(sync) << request;
            Profiles profiles;
            for (const auto& p : sync->at("profiles").as_array()) {
                profiles.push_back(profileFromJson(p));
            }
            EXPECT_TRUE(changed(profiles)) << request;
        }
    }
    EXPECT_EQ(config->saveError(), cause);
}

// A ping sent after an edit whose write is held still gets its answer after that edit's reply,
// although the ping itself needs no disk.
TEST_F(SlowDiskTest, LaterMessagesOfTheSameClientKeepTheirOrder) {
    auto client = connect();
    client->send(createProfile("Held"));
    disk.waitUntilHolding();
    client->send(R"({"type":"ping","mark":"after-the-edit"})");
    // The server has the ping (its arrival is traced) before the disk lets go.
    for (std::string log; log.find("after-the-edit") == std::string::npos;) {
        debugLog.flush();
        ASSERT_FALSE(readWholeFile(debugLog.path(), log));
    }
    disk.release();
    std::vector<std::string> types;
    // Sync snapshots are skipped; only the first two other replies are compared, in the order they
    // arrived.
    while (types.size() < 2) {
        const auto text = client->read();
        ASSERT_TRUE(text);
        const std::string type(json::parse(*text).at("type").as_string());
        if (type != "sync") {
            types.push_back(type);
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{"profileCreated", "pong"}));
}

}  // namespace
}  // namespace quindle
