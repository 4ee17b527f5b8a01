/*
 * Builds the Magnifier settings page. It has a mode picker, an area-size slider with a
 * magnification readout and an area caption, a speed picker, and two switches. Each control writes
 * straight into Prefs. A PrefsWatch subscription on mode, area fraction, speed and recording state
 * does two things when one changes. It repaints both pickers, whose selection callbacks read Prefs
 * as they paint. It also calls refresh, which rewrites the mode description, the slider position,
 * the readouts and the state of the sharper-magnification switch. Every lambda captures Prefs by
 * reference, so Prefs must outlive the pane.
 */
#include "settings/MagnifierPane.h"

#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "settings/GatedSegmented.h"
#include "settings/PrefsSwitch.h"
#include "settings/PrefsWatch.h"
#include "settings/SettingRow.h"
#include "settings/SettingsLayout.h"
#include "settings/SliderLine.h"
#include "tools/MagnifierPanelView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace corvessa {

namespace {

constexpr int kModeWidth = 240;
constexpr int kSpeedWidth = 200;
constexpr int kMagnificationWidth = 52;

} // namespace

MagnifierPane::MagnifierPane(Prefs& prefs, QWidget* parent)
    : QWidget(parent)
    , m_prefs(prefs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Mode values are 0 for following the cursor and 1 for a region; refresh tests focusMode() ==
    // 1 to pick the description.
    auto* mode = new GatedSegmented([&prefs] { return prefs.focusMode(); },
                                    [&prefs](int value) { prefs.setFocusMode(value); },
                                    {{Loc::text(QStringLiteral("Follow Cursor")), {}, 0},
                                     {Loc::text(QStringLiteral("Select Region")), {}, 1}},
                                    this);
    mode->setPreferredWidth(kModeWidth);
    // The description starts empty; refresh fills it according to the current mode.
    m_modeRow = new SettingRow(Loc::text(QStringLiteral("Magnifier Mode")), {}, mode, this);
    layout->addWidget(m_modeRow);

    auto* sizeBox = new QWidget(this);
    auto* sizeColumn = new QVBoxLayout(sizeBox);
    sizeColumn->setContentsMargins(0, 0, 0, 0);
    sizeColumn->setSpacing(2);
    auto* sliderLine = new QHBoxLayout;
    sliderLine->setSpacing(10);
    m_size = new QSlider(Qt::Horizontal, sizeBox);
    // The slider counts hundredths of the screen width.
    m_size->setRange(MagnifierPanelView::smallestArea, MagnifierPanelView::largestArea);
    m_size->setFixedWidth(SliderLine::sliderWidth);
    m_size->setObjectName(Prefs::name(Prefs::Key::focusFrac));
    m_magnification = new QLabel(sizeBox);
    // A fixed-pitch font in a fixed 52-point label keeps the readout from shifting as its digits
    // change.
    m_magnification->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_magnification->setFixedWidth(kMagnificationWidth);
    m_magnification->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderLine->addWidget(m_size);
    sliderLine->addWidget(m_magnification);
    sizeColumn->addLayout(sliderLine);
    m_area = new QLabel(sizeBox);
    SettingsLayout::greyText(m_area);
    sizeColumn->addWidget(m_area, 0, Qt::AlignRight);
    // Turns the slider's percent into the stored fraction: 35 becomes 0.35.
    connect(m_size, &QSlider::valueChanged, this, [&prefs](int percent) { prefs.setFocusFrac(percent / 100.0); });
    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Magnifier Area Size")),
        Loc::text(QStringLiteral("How large the magnified area is. Move left to make the area smaller and magnify more.")),
        sizeBox, this));

    auto* speed = new GatedSegmented([&prefs] { return prefs.focusSpeed(); },
                                     [&prefs](int value) { prefs.setFocusSpeed(value); },
                                     {{Loc::text(QStringLiteral("Fast")), {}, 0},
                                      {Loc::text(QStringLiteral("Medium")), {}, 1},
                                      {Loc::text(QStringLiteral("Slow")), {}, 2}},
                                     this);
    speed->setPreferredWidth(kSpeedWidth);
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("Zoom Animation Speed")),
                                     Loc::text(QStringLiteral("How long the camera takes to push in and pull back out. "
                                                              "Zooming out plays the same move in reverse.")),
                                     speed, this));

    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Magnifier Area Outline")),
        Loc::text(QStringLiteral(
            "Show a gray outline around the magnified area while zoomed. It won't appear in your recording.")),
        new PrefsSwitch(prefs, Prefs::Key::focusLive),
        this));
    // Kept as a member because refresh enables or disables it with the recording state.
    m_crisp = new PrefsSwitch(prefs, Prefs::Key::focusCrisp);
    m_crispRow = new SettingRow(Loc::text(QStringLiteral("Sharper Magnification")), {}, m_crisp, this);
    layout->addWidget(m_crispRow);

    // isRecording is watched only because the sharper-magnification switch and its description
    // depend on it.
    PrefsWatch::on(this, prefs,
                   {Prefs::Key::focusMode, Prefs::Key::focusFrac, Prefs::Key::focusSpeed, Prefs::Key::isRecording},
                   [this, mode, speed] {
                       mode->update();
                       speed->update();
                       refresh();
                   });
}

// Shows the fraction as a rounded whole percent in the %@ place: 0.347 gives 35.
QString MagnifierPane::areaText(double focusFrac)
{
    return Loc::fill(Loc::text(QStringLiteral("Area width is about %@%% of the screen.")),
                     qint64(std::round(focusFrac * 100)));
}

void MagnifierPane::refresh()
{
    // A mode of 1 gets the region description; any other value gets the follow-cursor text.
    m_modeRow->setDesc(
        m_prefs.focusMode() == 1
            ? Loc::text(QStringLiteral("Click the magnifier, then drag a box on screen. The recording zooms into that "
                                       "box and stays there."))
            : Loc::text(QStringLiteral("Click the magnifier to zoom around the cursor. The view follows only when the "
                                       "cursor reaches the edge.")));
    const double frac = m_prefs.focusFrac();
    // Rounded to the slider's percent units, so 0.347 puts the handle at 35.
    SliderLine::showValue(m_size, int(std::lround(frac * 100)));
    // The magnification readout and the area caption below both derive from the same fraction, so
    // they always agree with the slider.
    m_magnification->setText(MagnifierPanelView::factorText(frac));
    m_area->setText(areaText(frac));
    const bool recording = m_prefs.isRecording();
    // Disabled for the whole recording, and the description then explains that the change waits
    // for the next recording.
    m_crisp->setEnabled(!recording);
    m_crispRow->setDesc(recording ? Loc::text(QStringLiteral("Takes effect on your next recording."))
                                  : Loc::text(QStringLiteral("Magnified text is clearer, but uses a bit more power.")));
}

} // namespace corvessa
