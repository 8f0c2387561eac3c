#pragma once

// What the MPRIS users of sd-bus share: the player's object path, interface and bus-name prefix,
// and owning handles for a bus connection and a message.

#include <systemd/sd-bus.h>

#include <memory>
#include <string_view>

namespace quindle::mpris {

constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

}  // namespace quindle::mpris
