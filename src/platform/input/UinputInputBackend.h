#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/input/InputBackend.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/input/UinputEventWriter.h"

namespace quindle {

/// @brief The screen a uinput pointer's absolute range covers; its ABS_X/ABS_Y run over
/// 0..width-1 and 0..height-1.
struct ScreenExtent {
    int width = 0;
    int height = 0;
};

/// Input through a uinput device written by @p writer. Keys and text are mapped through
/// @p layout (the user's active layout): a character it cannot produce is an error naming it.
/// Absolute positions need @p screen; without it "click at" is refused with a message.
/// @p keepAlive owns the device (closes it) and may be empty in tests.
std::unique_ptr<InputBackend> makeUinputInputBackend(UinputEventWriter writer,
                                                     KeyboardLayout layout,
                                                     std::optional<ScreenExtent> screen,
                                                     std::shared_ptr<void> keepAlive = {});

}  // namespace quindle
