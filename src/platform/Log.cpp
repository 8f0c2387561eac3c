#include "platform/Log.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/BackgroundWriter.h"

namespace quindle {
namespace {

BackgroundWriter& console() {
    // Never destroyed: threads may still log while static objects are torn down at exit.
    static BackgroundWriter* writer = [] {
        auto* created = new BackgroundWriter(
            [](std::string_view chunk) { static_cast<void>(writeAll(STDOUT_FILENO, chunk)); });
        std::atexit([] { flushLog(); });
        return created;
    }();
    return *writer;
}

}  // namespace

void logLine(std::string_view line) {
    logLine(line, {});
}

void logLine(std::string_view head, std::string_view tail) {
    std::string text;
    text.reserve(head.size() + tail.size() + 1);
    text.append(head);
    text.append(tail);
    text.push_back('\n');
    console().append(text);
}

void flushLog() {
    console().flush();
}

}  // namespace quindle
