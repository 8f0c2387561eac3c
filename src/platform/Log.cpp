#include "platform/Log.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/BackgroundWriter.h"
#include "platform/LogText.h"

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
    appendLogText(text, head);
    appendLogText(text, tail);
    text.push_back('\n');
    console().append(text);
}

void logLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (const auto line : lines) {
        appendLogText(text, line);
        text.push_back('\n');
    }
    console().append(text);
}

void logVerbatim(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    console().append(line);
}

void flushLog() {
    console().flush();
}

}  // namespace quindle
