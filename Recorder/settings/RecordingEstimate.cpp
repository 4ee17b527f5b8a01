/*
 * Works out how large ten minutes of recording come out and words that for the Recording pane.
 * forTier takes the movie writer's bit rate and turns it into a low and a high size in megabytes.
 * rangeText and explanation format those sizes and keep them readable in right-to-left interfaces.
 */
#include "settings/RecordingEstimate.h"

#include "prefs/Loc.h"
#include "prefs/MovieBitRate.h"
#include "prefs/VideoQuality.h"
#include "prefs/BidiText.h"

#include <QStringList>

#include <algorithm>

namespace corvessa {

namespace {

// Seconds in the ten minutes estimated, and bits to bytes.
constexpr double kSeconds = 600;
constexpr double kBytesPerBit = 0.125;
// Audio and the container's own share, in megabits per second.
constexpr double kOverheadMbps = 0.2;
constexpr double kStillShare = 0.35;
constexpr double kMovingShare = 0.95;

} // namespace

int RecordingEstimate::shownTier(int storedTier)
{
    // Clamping maps, for example, a stored tier one past Custom to Custom, and a negative one to
    // Low.
    return std::clamp(storedTier, VideoQuality::low, VideoQuality::custom);
}

RecordingEstimate::Range RecordingEstimate::forTier(int tier, double customMbps, int width, int height, int fps)
{
    // The rate comes in bits per second, so dividing by 1e6 gives megabits per second; the tier is
    // clamped first.
    const double mbps = double(MovieBitRate::screen(shownTier(tier), customMbps, width, height, fps)) / 1e6;
    // At 10 Mbps the range is (0.35 × 10 + 0.2) × 600 × 0.125 = 277.5 MB up to (0.95 × 10 + 0.2) ×
    // 75 = 727.5 MB.
    return {(kStillShare * mbps + kOverheadMbps) * kSeconds * kBytesPerBit,
            (kMovingShare * mbps + kOverheadMbps) * kSeconds * kBytesPerBit};
}

QString RecordingEstimate::rangeText(const Range& range)
{
    // Each size stays one piece, number before unit, in a right-to-left language.
    return quantityText(VideoQuality::sizeText(range.low)) + QStringLiteral(" – ") +
           quantityText(VideoQuality::sizeText(range.high));
}

QString RecordingEstimate::quantityText(const QString& text)
{
    return Loc::layoutDirection() == Qt::RightToLeft ? BidiText::leftToRight(text) : text;
}

QString RecordingEstimate::explanation(int storedTier, double customMbps, int width, int height, int fps)
{
    const QStringList names = VideoQuality::names();
    QStringList tiers;
    // Only Low, Medium and High are listed, each at the current size and frame rate; Custom is
    // left out.
    for (int t = VideoQuality::low; t <= VideoQuality::high; ++t)
        tiers << names[t] + QLatin1Char(' ') + rangeText(forTier(t, customMbps, width, height, fps));
    return Loc::fill(Loc::text(QStringLiteral(
                         "%@×%@ at %@ frames per second, %@ tier. Mostly still scenes come in near the lower size; "
                         "constantly moving scenes come in near the higher size.\nLow, Medium, High: %@")),
                     width, height, fps, names[shownTier(storedTier)], tiers.join(QStringLiteral("　·　")));
}

} // namespace corvessa
