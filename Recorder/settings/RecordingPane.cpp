/*
 * Builds the Recording settings page. It has capture-format settings when a model is given, a
 * quality tier selector, a custom bit-rate slider and a ten-minute size estimate with its
 * explanation. The controls write straight to prefs. A watch on the tier, custom rate, output size
 * and frame rate keys calls refresh, which reads prefs back and updates every control, so what is
 * shown follows the stored values.
 */
#include "settings/RecordingPane.h"

#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/VideoQuality.h"
#include "settings/CaptureFormatSettings.h"
#include "settings/GatedSegmented.h"
#include "settings/PrefsWatch.h"
#include "settings/RecordingEstimate.h"
#include "settings/SettingRow.h"
#include "settings/SliderLine.h"

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace corvessa {

namespace {

constexpr int kTierWidth = 380;
constexpr int kRateTextWidth = 96;
// The slider counts half megabits.
constexpr int kStepsPerMbps = 2;

} // namespace

RecordingPane::RecordingPane(Prefs& prefs, RecorderModel* model, QWidget* parent)
    : QWidget(parent)
    , m_prefs(prefs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (model)
        layout->addWidget(new CaptureFormatSettings(*model, prefs, false, this));

    const QStringList names = VideoQuality::names();
    std::vector<GatedSegmented::Item> items;
    for (int t = VideoQuality::low; t <= VideoQuality::custom; ++t)
        items.push_back({names[t], {}, t});
    // The getter passes the stored tier through shownTier, so a tier stored out of range selects
    // Custom or Low rather than nothing.
    m_tiers = new GatedSegmented([&prefs] { return RecordingEstimate::shownTier(prefs.qualityTier()); },
                                 [&prefs](int tier) { prefs.setQualityTier(tier); }, items, this);
    m_tiers->setPreferredWidth(kTierWidth);
    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Quality")),
        Loc::text(QStringLiteral("Higher quality means a larger file. Still scenes produce much smaller files.")),
        m_tiers, this));

    QWidget* rateBox = SliderLine::make(m_bitrate, m_bitrateText, this, kRateTextWidth, false);
    // The slider works in half-megabit steps, so the bounds are doubled; a slider value of 15, for
    // example, stores 7.5 Mbps.
    m_bitrate->setRange(int(VideoQuality::customMinMbps * kStepsPerMbps),
                        int(VideoQuality::customMaxMbps * kStepsPerMbps));
    m_bitrate->setObjectName(Prefs::name(Prefs::Key::customMbps));
    connect(m_bitrate, &QSlider::valueChanged, this,
            [&prefs](int steps) { prefs.setCustomMbps(double(steps) / kStepsPerMbps); });
    m_bitrateRow = new SettingRow(Loc::text(QStringLiteral("Average Bitrate")),
                                  Loc::text(QStringLiteral("Higher values give a clearer image and a larger file.")),
                                  rateBox, this);
    layout->addWidget(m_bitrateRow);

    m_estimate = new QLabel(this);
    QFont big = m_estimate->font();
    big.setPixelSize(20);
    big.setWeight(QFont::DemiBold);
    m_estimate->setFont(big);
    m_estimateRow = new SettingRow(Loc::text(QStringLiteral("Estimated Size for 10 Minutes")), {}, m_estimate, this);
    layout->addWidget(m_estimateRow);

    // Any of these four keys changing can change the visible row, the slider, the estimate or its
    // explanation, so each one redoes the whole refresh.
    PrefsWatch::on(this, prefs,
                   {Prefs::Key::qualityTier, Prefs::Key::customMbps, Prefs::Key::outputSize, Prefs::Key::fps},
                   [this] { refresh(); });
}

QString RecordingPane::estimateText() const
{
    return m_estimate->text();
}

void RecordingPane::refresh()
{
    const int tier = m_prefs.qualityTier();
    const double custom = m_prefs.customMbps();
    // Lets the tier selector catch up with the tier its getter now reports.
    m_tiers->update();
    // A stored tier above Custom is recorded at the custom rate, so it shows it.
    m_bitrateRow->setVisible(RecordingEstimate::shownTier(tier) == VideoQuality::custom);
    // The stored rate is rounded to the nearest half megabit, so, for example, 7.3 Mbps becomes
    // 14.6 and then 15 steps, shown as 7.5 on the slider.
    SliderLine::showValue(m_bitrate, int(std::lround(custom * kStepsPerMbps)));
    // Formatted without the locale: never a decimal comma.
    m_bitrateText->setText(RecordingEstimate::quantityText(QString::asprintf("%.1f Mbps", custom)));

    // The stored output size is turned into pixel dimensions, which the estimate needs for the bit
    // rate.
    const VideoDimensions size = Prefs::outputPixels(m_prefs.outputSize());
    const int fps = m_prefs.fps();
    // The raw stored tier is passed on, because forTier and explanation clamp it themselves.
    m_estimate->setText(
        RecordingEstimate::rangeText(RecordingEstimate::forTier(tier, custom, size.width, size.height, fps)));
    m_estimateRow->setDesc(RecordingEstimate::explanation(tier, custom, size.width, size.height, fps));
}

} // namespace corvessa
