#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Log.h"

namespace quindle::test {

/// Starts capturing the console log; lines logged before this call stay out of the capture.
inline void captureLog() {
    flushLog();
    ::testing::internal::CaptureStdout();
}

/// Ends the capture and returns every line logged since captureLog().
inline std::string capturedLog() {
    flushLog();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace quindle::test
