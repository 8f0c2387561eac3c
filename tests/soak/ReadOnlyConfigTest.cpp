#include <sys/stat.h>

#include "SoakSupport.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

void giveTo(const std::filesystem::path& root, uid_t user) {
    ::chown(root.c_str(), user, user);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ::chown(entry.path().c_str(), user, user);
    }
}

// The configuration folder turns read-only while quindle runs: saving an edit fails with a
// clear log line and an error reply naming the cause, and the running deck keeps working (the
// edit is kept in memory, messages and actions still run).
TEST(ReadOnlyConfigTest, FailedSaveIsLoggedAndTheDeckKeepsWorking) {
    SoakHome home({soakProfile("main", "Main")});
    std::vector<std::string> wrapper;
    if (::geteuid() == 0) {
        // Permissions do not bind root, so the child runs as nobody.
        giveTo(home.dir.path(), 65534);
        wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_TRUE(std::filesystem::exists(wrapper.front())) << "setpriv is needed as root";
    }
    HeadlessQuindle quindle(home, wrapper);
    ASSERT_NE(quindle.port, 0) << quindle.output();

    WsTestClient client(quindle.port);
    ASSERT_TRUE(client.readType("sync"));
    ASSERT_EQ(::chmod(home.configFolder().c_str(), 0500), 0);

    client.send(R"({"type":"renameProfile","profileId":"main","name":"Renamed"})");
    const auto refused = client.readType("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at("message").as_string(),
              "Could not save profiles.json: Permission denied");
    EXPECT_TRUE(quindle.waitForOutput("ConfigManager: failed to write", 5s)) << quindle.output();
    const std::string out = quindle.output();
    EXPECT_NE(out.find((home.configFolder() / "profiles.json").string()), std::string::npos)
        << "the line names the file";
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;

    client.send(R"({"type":"getConfig"})");
    const auto snapshot = client.readType("sync");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->at("profiles").as_array().at(0).at("name").as_string(), "Renamed");
    client.send(R"({"type":"ping"})");
    EXPECT_TRUE(client.readType("pong"));
    client.send(R"({"type":"execute","actionId":"main-true-0"})");
    const auto result = client.readType("result", 10s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->at("success").as_bool()) << boost::json::serialize(*result);

    // A new client still gets the deck as it is now.
    WsTestClient second(quindle.port);
    const auto first = second.readType("sync");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("profiles").as_array().at(0).at("name").as_string(), "Renamed");

    ::chmod(home.configFolder().c_str(), 0700);
}

}  // namespace
}  // namespace quindle::test
