#pragma once

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RunUntil.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "platform/AsioMainQueue.h"
#include "remote/QRCode.h"
#include "remote/TunnelService.h"

namespace quindle::test {

inline const std::filesystem::path kFixtures = QUINDLE_FIXTURES_DIR;

/// Runs an awaitable on the main queue to its end; the exception it ended with, if any.
inline std::exception_ptr runToEnd(AsioMainQueue& queue, boost::asio::awaitable<void> work) {
    bool finished = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(queue.context(), std::move(work), [&](std::exception_ptr error) {
        failure = error;
        finished = true;
    });
    if (!runUntil(
            queue, [&] { return finished; }, std::chrono::seconds(60))) {
        throw std::runtime_error("the work did not finish");
    }
    queue.poll();
    return failure;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    std::filesystem::permissions(path, mode);
}

inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777U;
}

/// A shell script that runs the fake tunnel tool in @p mode, recording its arguments and
/// process id beside itself.
inline std::string fakeToolScript(const std::string& mode, const std::filesystem::path& records) {
    return "#!/bin/sh\nexec '" + (kFixtures / "fake-cloudflared").string() + "' --mode " + mode +
           " --args-file '" + (records / "args").string() + "' --pid-file '" +
           (records / "pid").string() + "' \"$@\"\n";
}

/// A setup with @p parts' HTTP client, process launcher and pool, and no tools anywhere yet.
inline TunnelSetup tunnelSetup(SystemParts& parts) {
    return TunnelSetup(parts.http(), parts.processes(), parts.tasks());
}

/// What zbarimg reads from @p image: the decoded text followed by a line end, or empty.
inline std::string decodeWithZbar(const GrayImage& image, const TempDir& dir) {
    // A binary PGM: the simplest file zbarimg reads, and no image library needed here.
    const auto file = dir / "decode.pgm";
    writeFile(
        file,
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n" +
            std::string(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
    ChildProcess zbar("/usr/bin/zbarimg", {"--raw", "-q", "--nodbus", file.string()}, {});
    zbar.wait();
    return zbar.output();
}

/// Turns terminal lines drawn with half blocks back into a picture, light where a block was
/// drawn, so that a scanner can check what a phone would see. ANSI colour codes are ignored.
inline GrayImage pictureOfTerminalLines(const std::vector<std::string>& lines) {
    std::vector<std::vector<bool>> light;  // [row][column]
    for (std::string line : lines) {
        for (const std::string code : {"\x1b[97;40m", "\x1b[0m"}) {
            for (auto at = line.find(code); at != std::string::npos; at = line.find(code)) {
                line.erase(at, code.size());
            }
        }
        std::vector<bool> top;
        std::vector<bool> bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line.compare(i, 3, "\u2588") == 0) {
                top.push_back(true), bottom.push_back(true), i += 3;
            } else if (line.compare(i, 3, "\u2580") == 0) {
                top.push_back(true), bottom.push_back(false), i += 3;
            } else if (line.compare(i, 3, "\u2584") == 0) {
                top.push_back(false), bottom.push_back(true), i += 3;
            } else {
                top.push_back(false), bottom.push_back(false), i += 1;
            }
        }
        light.push_back(top);
        light.push_back(bottom);
    }
    const int width = light.empty() ? 0 : static_cast<int>(light.front().size());
    constexpr int kScale = 6;
    GrayImage image;
    image.width = width * kScale;
    image.height = width * kScale;  // the last half line lies below the symbol
    image.pixels.assign(static_cast<std::size_t>(image.width * image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto& row = light[static_cast<std::size_t>(y / kScale)];
            const auto column = static_cast<std::size_t>(x / kScale);
            if (column < row.size() && row[column]) {
                image.pixels[static_cast<std::size_t>(y * image.width + x)] = 255;
            }
        }
    }
    return image;
}

/// The fake release host, serving @p asset.
class FakeReleaseServer {
  public:
    explicit FakeReleaseServer(const std::filesystem::path& asset)
        : process_((kFixtures / "fake-release-server").string(), {"--asset", asset.string()}, {}) {
        if (process_.waitForOutput("\n", std::chrono::seconds(30))) {
            const auto& text = process_.output();
            port_ = std::stoi(text.substr(text.find("on ") + 3));
        }
    }
    ~FakeReleaseServer() { process_.signal(SIGTERM); }

    /// The release host's address for one of the server's routes ("good", "broken", ...).
    std::string baseURL(const std::string& route) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + route;
    }
    int port() const { return port_; }

  private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace quindle::test
