#include <gtest/gtest.h>

#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "remote/PairingCode.h"
#include "remote/QRCode.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

const std::string kConnection =
    "https://quiet-river-1234.trycloudflare.com?t=Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z";

/// The error-correction level written in the symbol's format information next to the top-left
/// finder pattern, read the way a scanner reads it: 'L', 'M', 'Q' or 'H', or '?' when the
/// 15 bits are not a valid (BCH-protected) format word.
char levelWrittenIn(const QRCode& code) {
    unsigned bits = 0;
    auto take = [&](int x, int y) { bits = (bits << 1) | (code.isDark(x, y) ? 1U : 0U); };
    for (int x = 0; x <= 5; ++x) {
        take(x, 8);
    }
    take(7, 8);
    take(8, 8);
    take(8, 7);
    for (int y = 5; y >= 0; --y) {
        take(8, y);
    }
    const unsigned word = bits ^ 0x5412U;  // the standard's format mask
    const unsigned data = word >> 10;
    unsigned remainder = data << 10;
    for (int bit = 14; bit >= 10; --bit) {
        if ((remainder & (1U << bit)) != 0) {
            remainder ^= 0x537U << (bit - 10);
        }
    }
    if (((data << 10) | remainder) != word) {
        return '?';
    }
    switch (data >> 3) {
        case 0b01:
            return 'L';
        case 0b00:
            return 'M';
        case 0b11:
            return 'Q';
        default:
            return 'H';
    }
}

TEST(QRCodeTest, ImagesDecodeToExactlyTheTextAtLevelH) {
    test::TempDir dir;
    const std::string texts[] = {
        kConnection,
        "Connecting...",
        "https://a.trycloudflare.com?t=" + std::string(32, 'Z') + "&extra=" + std::string(60, '9'),
    };
    for (const auto& text : texts) {
        const auto code = QRCode::encode(text);
        ASSERT_TRUE(code) << text;
        EXPECT_EQ(levelWrittenIn(*code), 'H') << text;
        EXPECT_EQ(test::decodeWithZbar(renderQRCodeImage(*code), dir), text + "\n");
    }
}

TEST(QRCodeTest, ImageHasTenPixelModulesAndAQuietZone) {
    const auto code = QRCode::encode(kConnection);
    ASSERT_TRUE(code);
    const GrayImage image = renderQRCodeImage(*code, 10);
    const int side = (code->width() + 2 * QRCode::quietZone) * 10;
    ASSERT_EQ(image.width, side);
    ASSERT_EQ(image.height, side);
    auto pixel = [&](int x, int y) { return image.pixels[static_cast<std::size_t>(y * side + x)]; };
    EXPECT_EQ(pixel(0, 0), 255);    // quiet zone
    EXPECT_EQ(pixel(40, 40), 0);    // first module of the finder pattern
    EXPECT_EQ(pixel(49, 49), 0);    // still the same 10-pixel module
    EXPECT_EQ(pixel(50, 50), 255);  // the finder's light ring
}

TEST(QRCodeTest, TextTooLongForAnyVersionHasNoCode) {
    EXPECT_FALSE(QRCode::encode(std::string(2000, 'x')));
}

TEST(QRCodeTest, TerminalRenderingScansLikeTheImage) {
    test::TempDir dir;
    const auto code = QRCode::encode(kConnection);
    ASSERT_TRUE(code);
    for (const bool colours : {false, true}) {
        SCOPED_TRACE(colours);
        const auto lines = renderQRCodeForTerminal(*code, colours);
        const int size = code->width() + 2 * QRCode::quietZone;
        EXPECT_EQ(lines.size(), static_cast<std::size_t>((size + 1) / 2));
        for (const auto& line : lines) {
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_EQ(line.rfind("\x1b[97;40m", 0) == 0, colours);
        }
        EXPECT_EQ(test::decodeWithZbar(test::pictureOfTerminalLines(lines), dir),
                  kConnection + "\n");
    }
}

TEST(PairingCodeTest, FollowsTheTunnelAddressAndToken) {
    AsioMainQueue queue;
    TunnelService tunnel(queue, test::tunnelSetup(systemParts), SystemClock::instance(),
                         systemParts.random());

    EXPECT_EQ(connectionString(tunnel), "Connecting...");  // no address yet

    tunnel.regenerateToken();
    queue.poll();
    EXPECT_EQ(connectionString(tunnel), "Connecting...");

    tunnel.setTunnelURL("https://calm-sea-42.trycloudflare.com");
    const std::string first = connectionString(tunnel);
    EXPECT_EQ(first, "https://calm-sea-42.trycloudflare.com?t=" + *tunnel.currentToken());

    tunnel.regenerateToken();
    queue.poll();
    const std::string second = connectionString(tunnel);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, "https://calm-sea-42.trycloudflare.com?t=" + *tunnel.currentToken());
}

}  // namespace
}  // namespace quindle
