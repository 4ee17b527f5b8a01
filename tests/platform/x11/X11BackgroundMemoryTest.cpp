#include "platform/x11/X11BackgroundMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvessa {
namespace {

// A BGRA picture of one colour, with `patch` painted another.
struct Picture {
    Picture(int width, int height, uint32_t rgb, const QRect& patch = {}, uint32_t patchRgb = 0)
        : width(width), height(height), pixels(size_t(width) * size_t(height) * 4)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t v = patch.contains(x, y) ? patchRgb : rgb;
                const uint8_t bgra[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
                std::memcpy(&pixels[(size_t(y) * size_t(width) + size_t(x)) * 4], bgra, 4);
            }
    }
    X11PixelView view() { return {pixels.data(), size_t(width) * 4, width, height}; }

    int width, height;
    std::vector<uint8_t> pixels;
};

// Whether a wallpaper is what the screen showed of the desktop: decided by
// most of what was seen, within a compositing manager's rounding, and not at
// all from a handful of pixels.
TEST(X11BackgroundMemory, TellsWhetherAPictureIsTheBackgroundSeen)
{
    constexpr uint32_t kDesktop = 0x3465a4;
    const QRect whole(0, 0, 200, 100);
    const struct {
        const char* name;
        Picture wallpaper;
        QRegion where; // frame pixels; the wallpaper's corner at (0, 0)
        std::optional<bool> matches;
    } cases[] = {
        {"the same colour", Picture(200, 100, kDesktop), whole, true},
        {"a level or two off", Picture(200, 100, 0x3666a2), whole, true},
        {"another picture", Picture(200, 100, 0xffff00), whole, false},
        {"a clock drawn on a third of it", Picture(200, 100, kDesktop, QRect(0, 0, 66, 100), 0xffffff), whole, true},
        {"two thirds of it another", Picture(200, 100, kDesktop, QRect(0, 0, 134, 100), 0xffffff), whole, false},
        {"too little seen", Picture(200, 100, 0xffff00), QRegion(0, 0, 12, 12), std::nullopt},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Picture frame(200, 100, kDesktop);
        X11BackgroundMemory memory;
        memory.remember(frame.view(), whole, {});
        EXPECT_EQ(memory.matches(c.wallpaper.view(), QPoint(0, 0), c.where), c.matches);
    }
}

// Only what the memory trusts is compared: where a window stood, nothing was
// seen, and a picture read at an offset is compared where it lies.
TEST(X11BackgroundMemory, ComparesOnlyTheBackgroundItSaw)
{
    Picture frame(200, 100, 0x3465a4, QRect(0, 0, 100, 100), 0x00ff00); // a window on the left half
    X11BackgroundMemory memory;
    memory.remember(frame.view(), QRect(0, 0, 200, 100), QRect(0, 0, 100, 100));
    Picture wallpaper(100, 100, 0x3465a4);
    EXPECT_EQ(memory.matches(wallpaper.view(), QPoint(100, 0), QRect(0, 0, 200, 100)), true);
    EXPECT_EQ(memory.matches(wallpaper.view(), QPoint(0, 0), QRect(0, 0, 100, 100)), std::nullopt);
}

} // namespace
} // namespace corvessa
