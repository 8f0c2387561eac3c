/*
 * Exercises the store that keeps the profile deck and the app settings as JSON files in a private
 * directory, caches them in memory and schedules a cloud upload after saves. Each test builds a
 * store over a fresh temporary directory, a two-thread pool and upload timers advanced by hand. It
 * then checks the files on disk, their permission bits and what the load calls return. The cases
 * are first-start defaults, undecodable files set aside, unknown members kept through a round
 * trip, the cache winning over hand edits, concurrent transactions, and the gating and delay of
 * uploads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <thread>

#include "FakeUploader.h"
#include "ManualTimers.h"
#include "TempDir.h"
#include "model/ConfigManager.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

// The expectation counts a false result from readWholeFile as success; any other result marks the
// test failed but still returns the text gathered.
std::string readFile(const std::filesystem::path& p) {
    std::string out;
    EXPECT_FALSE(readWholeFile(p, out)) << p;
    return out;
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Masks off the file-type bits so only the permission bits are compared; for example, a private
// file reads as 0600.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

class ConfigManagerTest : public ::testing::Test {
  protected:
    // Every store in a test shares the same directory, pool and timers, so a second store reads
    // what the first one wrote. The delay is the quiet time that must pass after the last save
    // before an upload runs.
    std::unique_ptr<ConfigManager> makeStore(std::chrono::milliseconds delay = 100ms) {
        return std::make_unique<ConfigManager>(dir.path() / "Quindle", pool.get_executor(),
                                               uploadTimers, delay);
    }
    std::filesystem::path file(const char* name) const { return dir.path() / "Quindle" / name; }

    test::TempDir dir;
    boost::asio::thread_pool pool{2};
    test::ManualTimers uploadTimers;  // the upload's quiet time passes when a test says so
};

TEST_F(ConfigManagerTest, FirstStartWritesTheDefaultDeckAndNoSettings) {
    auto store = makeStore();
    // The directory exists with owner-only access as soon as the store is constructed, before any
    // load.
    EXPECT_EQ(modeOf(dir.path() / "Quindle"), 0700U);

    const auto profiles = store->loadProfiles();
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[0].id, "default");
    EXPECT_EQ(profiles[0].actions.size(), 7U);
    ASSERT_TRUE(std::filesystem::exists(file("profiles.json")));
    EXPECT_EQ(modeOf(file("profiles.json")), 0600U);
    // The file decodes to exactly the returned deck, so the button ids generated on first start
    // are stored rather than generated again on each load.
    EXPECT_EQ(decodeProfiles(readFile(file("profiles.json"))), profiles);

    EXPECT_EQ(store->loadSettings(), AppSettings{});
    // Default settings are only returned; no settings file is written until a save.
    EXPECT_FALSE(std::filesystem::exists(file("settings.json")));

    // A second start reads the same deck back, button ids included, and rewrites nothing.
    const std::string written = readFile(file("profiles.json"));
    auto again = makeStore();
    EXPECT_EQ(again->loadProfiles(), profiles);
    EXPECT_EQ(readFile(file("profiles.json")), written);
}

TEST_F(ConfigManagerTest, UndecodableProfilesAreKeptBesideTheNewDefaultDeck) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // The numeric action type makes this deck undecodable, and that is what causes it to be set
    // aside.
    const std::string broken =
        R"([{"id":"p","name":"Mine","icon":"i","rows":1,"columns":1,"buttons":[],)"
        R"("actions":[{"id":"a","name":"n","icon":"i","color":"#000000","type":7}]}])";
    writeFile(file("profiles.json"), broken);

    auto store = makeStore();
    EXPECT_EQ(store->loadProfiles().at(0).id, "default");

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "Quindle")) {
        // A set-aside copy keeps the original name plus an "invalid-" suffix; rfind at position 0
        // tests for that prefix. Exactly one copy must exist, and it must hold the original bytes.
        if (entry.path().filename().string().rfind("profiles.json.invalid-", 0) == 0) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(readFile(kept[0]), broken);
    EXPECT_EQ(decodeProfiles(readFile(file("profiles.json"))).at(0).id, "default");
}

TEST_F(ConfigManagerTest, FilesFromANewerBuildKeepWhatThisOneDoesNotKnow) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // The timer action has a type this build does not know, and the profile's layout member is not
    // modelled; both must come back unchanged in the saved file.
    const std::string deck =
        R"([{"id":"p","name":"Mine","icon":"i","rows":1,"columns":2,"buttons":[],"actions":[)"
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"shell","command":"true",)"
        R"("state":{"source":"command","command":"test -f x","toggle":true}},)"
        R"({"id":"f","name":"Future","icon":"i","color":"#000000","type":"timer","seconds":5}],)"
        R"("layout":"dense"}])";
    writeFile(file("profiles.json"), deck);
    writeFile(file("settings.json"), R"({"serverPort":9000,"theme":"dark"})");

    auto store = makeStore();
    auto profiles = store->loadProfiles();
    ASSERT_EQ(profiles.size(), 1U) << "the deck is read, not set aside";
    EXPECT_EQ(profiles[0].actions[1].type, ActionType::unknown);
    profiles[0].actions[0].command = "false";
    store->saveProfiles(profiles);
    std::string expected = deck;
    // 16 is the length of the quoted command member, so after this swap the expected text differs
    // from the original only in that value.
    expected.replace(expected.find(R"("command":"true")"), 16, R"("command":"false")");
    EXPECT_EQ(readFile(file("profiles.json")), expected);

    store->updateSettings([](AppSettings& s) { s.serverPort = 9100; });
    const auto written = parseJson(readFile(file("settings.json"))).as_object();
    EXPECT_EQ(written.at("serverPort"), 9100);
    EXPECT_EQ(written.at("theme"), "dark");
    // A second start reads both back as they were written.
    auto again = makeStore();
    EXPECT_EQ(again->loadProfiles(), profiles);
    // Settings members the model does not know are held in unknownMembers and written back on
    // save.
    EXPECT_EQ(again->loadSettings().unknownMembers, (boost::json::object{{"theme", "dark"}}));
}

TEST_F(ConfigManagerTest, EmptyArrayIsAValidDeck) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // An empty array decodes as zero profiles rather than bringing in the default deck, and the
    // file is left as it was.
    writeFile(file("profiles.json"), "[]");
    auto store = makeStore();
    EXPECT_TRUE(store->loadProfiles().empty());
    EXPECT_EQ(readFile(file("profiles.json")), "[]");
}

TEST_F(ConfigManagerTest, CacheIsTheTruthUntilTheNextStart) {
    auto store = makeStore();
    auto profiles = store->loadProfiles();
    profiles[0].name = "Renamed";
    store->saveProfiles(profiles);

    // A hand edit while running is not seen, and the next save overwrites it.
    writeFile(file("profiles.json"), "[]");
    EXPECT_EQ(store->loadProfiles().at(0).name, "Renamed");
    store->saveProfiles(store->loadProfiles());
    EXPECT_EQ(decodeProfiles(readFile(file("profiles.json"))).at(0).name, "Renamed");

    AppSettings settings;
    settings.serverPort = 9100;
    store->saveSettings(settings);
    writeFile(file("settings.json"), R"({"serverPort":1})");
    EXPECT_EQ(store->loadSettings(), settings);
    // Saving rewrites settings.json with owner-only permissions.
    EXPECT_EQ(modeOf(file("settings.json")), 0600U);
}

TEST_F(ConfigManagerTest, MissingOrEmptyBackendDefaultsAreRepairedOnce) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // The empty backend URL and the missing anon key are both filled with the defaults, the other
    // members are kept, and the repaired settings are written back to the file.
    writeFile(file("settings.json"), R"({"serverPort":9000,"supabaseUrl":"","desktopId":"d1"})");
    auto store = makeStore();
    const AppSettings s = store->loadSettings();
    EXPECT_EQ(s.serverPort, 9000);
    EXPECT_EQ(s.supabaseUrl, kDefaultSupabaseUrl);
    EXPECT_EQ(s.supabaseAnonKey, kDefaultSupabaseAnonKey);
    EXPECT_EQ(s.desktopId, "d1");
    EXPECT_EQ(decodeSettings(readFile(file("settings.json"))), s);
}

TEST_F(ConfigManagerTest, UnreadableSettingsGiveDefaultsAndAreKeptWhenFirstOverwritten) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // A string port fails to decode, so load returns the defaults and leaves the file alone. The
    // first save then sets the old text aside before overwriting it.
    const std::string broken = R"({"serverPort":"8765","claudeApiKey":"secret"})";
    writeFile(file("settings.json"), broken);
    auto store = makeStore();
    EXPECT_EQ(store->loadSettings(), AppSettings{});
    EXPECT_EQ(readFile(file("settings.json")), broken);  // loading writes nothing

    store->saveSettings(AppSettings{});
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "Quindle")) {
        if (entry.path().filename().string().rfind("settings.json.invalid-", 0) == 0) {
            kept = readFile(entry.path()) == broken;
        }
    }
    EXPECT_TRUE(kept);
}

TEST_F(ConfigManagerTest, FindActionReturnsTheFirstMatchInListOrder) {
    auto store = makeStore();
    Profile first = Profile::createDefault();
    first.id = "one";
    first.actions[0].name = "first copy";
    Profile second = Profile::createDefault();
    second.id = "two";
    second.actions[0].name = "second copy";
    store->saveProfiles({first, second});
    // Both profiles hold an action with this id, and the one in the first profile in list order
    // wins. The lookup is case-sensitive.
    EXPECT_EQ(store->findActionById("chrome-gmail")->name, "first copy");
    EXPECT_FALSE(store->findActionById("CHROME-GMAIL"));
    EXPECT_FALSE(store->findActionById("missing"));
}

TEST_F(ConfigManagerTest, ConcurrentTransactionsLoseNoEdit) {
    auto store = makeStore();
    store->saveProfiles({});
    // Eight threads each add 25 profiles with distinct ids. If every transaction is applied in
    // turn without losing another's edit, 200 profiles are expected both in memory and on disk.
    constexpr int kThreads = 8;
    constexpr int kEditsEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEditsEach; ++i) {
                store->updateProfiles([&](ConfigManager::ProfileList& list) {
                    Profile p;
                    p.id = std::to_string(t) + "-" + std::to_string(i);
                    list.push_back(p);
                    return true;
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(store->loadProfiles().size(), static_cast<std::size_t>(kThreads * kEditsEach));
    EXPECT_EQ(decodeProfiles(readFile(file("profiles.json"))).size(),
              static_cast<std::size_t>(kThreads * kEditsEach));

    // A callback that returns false has its edits discarded: the clear is not applied, and
    // updateProfiles reports false.
    EXPECT_FALSE(store->updateProfiles([](ConfigManager::ProfileList& list) {
        list.clear();
        return false;
    }));
    EXPECT_EQ(store->loadProfiles().size(), static_cast<std::size_t>(kThreads * kEditsEach));
}

TEST_F(ConfigManagerTest, SavesBurstIntoOneUploadWhenCloudAndAutoSyncAreOn) {
    // With a 200 ms quiet time, saves at 0 ms and 150 ms make the upload due at 350 ms. Advancing
    // by 150 ms and then 199 ms leaves it one millisecond short, and the final 1 ms fires exactly
    // one upload. Later time sends nothing more.
    auto store = makeStore(200ms);
    auto uploader = std::make_shared<test::FakeUploader>();
    store->setCloudUploader(uploader);
    AppSettings s;
    s.cloudEnabled = true;
    store->saveSettings(s);

    store->saveProfiles({});
    uploadTimers.advance(150ms);
    store->saveProfiles({});
    EXPECT_TRUE(store->uploadPending());
    uploadTimers.advance(199ms);
    EXPECT_EQ(uploader->uploadCount(), 0U) << "uploaded before the quiet time after the last save";
    uploadTimers.advance(1ms);
    EXPECT_EQ(uploader->uploadCount(), 1U);
    EXPECT_FALSE(store->uploadPending());
    uploadTimers.advance(1h);
    EXPECT_EQ(uploader->uploadCount(), 1U);
}

TEST_F(ConfigManagerTest, NoUploadIsArmedUnlessCloudAutoSyncAndSignInAllHold) {
    auto store = makeStore(50ms);
    auto uploader = std::make_shared<test::FakeUploader>();
    store->setCloudUploader(uploader);
    struct Case {
        bool cloud, autoSync, signedIn;
    };
    // Each case turns off exactly one of cloud, auto sync and sign-in; a save must then leave no
    // upload pending.
    for (const Case c :
         {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
        AppSettings s;
        s.cloudEnabled = c.cloud;
        s.autoSyncEnabled = c.autoSync;
        store->saveSettings(s);
        uploader->authenticated = c.signedIn;
        store->saveProfiles({});
        EXPECT_FALSE(store->uploadPending());
    }
    EXPECT_EQ(uploader->uploadCount(), 0U);
}

TEST_F(ConfigManagerTest, CreatingTheDefaultDeckArmsTheUpload) {
    std::filesystem::create_directories(dir.path() / "Quindle");
    // The uploader is attached before the first load, which produces the default deck and arms the
    // upload because cloud is enabled in the file.
    writeFile(file("settings.json"), R"({"cloudEnabled":true})");
    auto store = makeStore(50ms);
    auto uploader = std::make_shared<test::FakeUploader>();
    store->setCloudUploader(uploader);
    store->loadProfiles();
    EXPECT_TRUE(store->uploadPending());
    uploadTimers.advance(50ms);
    EXPECT_EQ(uploader->uploadCount(), 1U);
}

}  // namespace
}  // namespace quindle
