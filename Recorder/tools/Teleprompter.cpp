/*
 * Runs a floating teleprompter panel whose editor scrolls by itself at a set speed in points per
 * second. Speed, opacity, font size, script text and panel frame are kept in UserDefaults, and
 * values read back are sanitised. A precise repeating timer drives tick, which measures the real
 * time elapsed and moves a fractional offset into the editor's vertical scroll bar until the end.
 * Two single-shot timers delay the saving of the text and the frame, so they are written only
 * after edits or moves stop. The panel is created on first show, placed at its restored frame, and
 * deleted with this object.
 */
#include "tools/Teleprompter.h"

#include "platform/DisplayList.h"
#include "platform/FloatingSurfaces.h"
#include "platform/QtScreenLayout.h"
#include "platform/core/ScreenCoordinates.h"
#include "platform/core/UserDefaults.h"
#include "toolbar/BarPlacement.h"
#include "toolbar/kit/FloatingWindow.h"
#include "tools/PrompterEditor.h"
#include "tools/PrompterPanel.h"

#include <QJsonArray>
#include <QScrollBar>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvessa {

namespace {

// Returns the fallback when the key holds no double; a stored NaN or infinity is still passed
// through and left to the sanitisers.
double stored(const UserDefaults& d, const QString& key, double fallback)
{
    return d.doubleValue(key).value_or(fallback);
}

// A point this far inside a saved frame's top-left corner must lie on a
// display for the frame to be used again.
constexpr double kSavedProbe = 10;
// The panel's frame is stored this long after the last move or resize.
constexpr int kFrameSaveDelayMs = 400;

// `frame` moved, and cut where it is larger, into the visible frame of the
// display it belongs to: saved on a larger screen or at a smaller scale, it
// would hang off this one.
GlobalRect keptOnScreen(const std::vector<DisplayInfo>& displays, const GlobalRect& frame)
{
    // Nothing is clamped when no display claims the frame or that display reports an empty visible
    // frame.
    const DisplayInfo* screen = BarPlacement::barScreen(displays, frame);
    if (!screen || screen->visibleFrame.isEmpty())
        return frame;
    const GlobalRect& v = screen->visibleFrame;
    const double width = std::min(frame.width(), v.width());
    const double height = std::min(frame.height(), v.height());
    // These coordinates grow upward, since bottom lies below top. Capping the size first keeps
    // each clamp's low bound at or under its high bound, as std::clamp requires. With a visible
    // frame from 0 to 1440 and a frame 500 wide at left 1200, the left becomes clamp(1200, 0, 940)
    // = 940.
    return {std::clamp(frame.left(), v.left(), v.right() - width),
            std::clamp(frame.bottom(), v.bottom(), v.top() - height), width, height};
}

} // namespace

Teleprompter::Teleprompter(Setup setup) : Teleprompter(std::move(setup), UserDefaults::standard()) {}

Teleprompter::Teleprompter(Setup setup, UserDefaults& defaults)
    : m_setup(std::move(setup))
    , m_defaults(defaults)
    , m_speed(sanitizedSpeed(stored(defaults, speedKey, defaultSpeed)))
    , m_opacity(sanitizedOpacity(stored(defaults, opacityKey, defaultOpacity)))
    , m_fontSize(sanitizedFontSize(stored(defaults, fontSizeKey, defaultFontSize)))
    , m_text(storable(defaults.string(textKey).value_or(QString())))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    // Sets the tick interval in milliseconds, rounded from tickSeconds.
    m_timer.setInterval(int(std::lround(tickSeconds * 1000)));
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_frameSave.setSingleShot(true);
    m_frameSave.setInterval(kFrameSaveDelayMs);
    connect(&m_frameSave, &QTimer::timeout, this, [this] { storeFrame(); });
    m_textSave.setSingleShot(true);
    m_textSave.setInterval(textSaveDelayMs);
    connect(&m_textSave, &QTimer::timeout, this, [this] { saveText(); });
    // Registers this object as the shared instance, which the destructor clears.
    TeleprompterServices::setShared(this);
}

Teleprompter::~Teleprompter()
{
    // The registration is cleared only while it still points here, so a newer instance registered
    // later is left in place.
    if (TeleprompterServices::shared() == this)
        TeleprompterServices::setShared(nullptr);
    // A pending frame save is flushed before the panel is deleted, because storeFrame reads the
    // panel's geometry.
    if (m_frameSave.isActive())
        storeFrame();
    saveText();
    delete m_panel;
}

double Teleprompter::sanitizedSpeed(double value)
{
    if (!std::isfinite(value))
        return defaultSpeed;
    // A negative speed becomes 0 and stops the scrolling, while NaN or infinity falls back to the
    // default.
    return std::max(value, 0.0);
}

double Teleprompter::sanitizedOpacity(double value)
{
    if (!std::isfinite(value))
        return defaultOpacity;
    return std::clamp(value, minOpacity, 1.0);
}

double Teleprompter::sanitizedFontSize(double value)
{
    if (!std::isfinite(value))
        return defaultFontSize;
    return std::clamp(value, minFontSize, maxFontSize);
}

void Teleprompter::setSpeed(double value)
{
    m_speed = sanitizedSpeed(value);
    m_defaults.setDouble(speedKey, m_speed);
    emit changed();
}

void Teleprompter::setOpacity(double value)
{
    m_opacity = sanitizedOpacity(value);
    m_defaults.setDouble(opacityKey, m_opacity);
    emit changed();
}

void Teleprompter::setFontSize(double value)
{
    m_fontSize = sanitizedFontSize(value);
    m_defaults.setDouble(fontSizeKey, m_fontSize);
    emit changed();
}

void Teleprompter::setText(const QString& text)
{
    if (text == m_text)
        return;
    // Each change restarts the single-shot timer, so the text is written textSaveDelayMs after the
    // last edit, not once per keystroke.
    m_text = text;
    // Every keystroke would rewrite the whole settings file.
    m_textUnsaved = true;
    m_textSave.start();
}

void Teleprompter::saveText()
{
    if (!m_textUnsaved)
        return;
    // Stopping the timer keeps a pending timeout from saving the same text a second time.
    m_textUnsaved = false;
    m_textSave.stop();
    // Only the fitted copy is stored; m_text keeps the full text in memory.
    m_defaults.setString(textKey, storable(m_text));
}

QString Teleprompter::storable(const QString& text)
{
    return PrompterEditor::fitted(text, maxTextLength);
}

void Teleprompter::show()
{
    if (!m_panel)
        createPanel();
    // Applied on every show, so an opacity changed while the panel was hidden takes effect.
    m_panel->setWindowOpacity(m_opacity);
    setShown(true);
    // During a recording the recorded program keeps the keyboard.
    const bool recording = m_setup.recordingActive && m_setup.recordingActive();
    // Set on each show in both directions: the panel is activated only when no recording is
    // running.
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating, recording);
    m_panel->show();
    m_panel->raise();
    m_setup.kit.raise(m_panel);
    if (!recording) {
        m_panel->activateWindow();
        m_panel->editor()->setFocus();
    }
}

void Teleprompter::hide()
{
    // Playback stops first, so the timer cannot scroll a hidden editor.
    setPlaying(false);
    saveText();
    if (m_panel && m_panel->isVisible()) {
        // A pending move is written now, while the panel still has its geometry, and the timer is
        // stopped so it does not fire later.
        if (m_frameSave.isActive()) {
            m_frameSave.stop();
            storeFrame();
        }
        m_panel->hide();
    }
    setShown(false);
}

void Teleprompter::setShown(bool shown)
{
    // Repeated calls with the same value do not fire onShownChanged again.
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (onShownChanged)
        onShownChanged(shown);
}

void Teleprompter::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    if (playing) {
        // The clock is started before the timer, so the first tick measures from the moment play
        // began.
        m_last.start();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit changed();
}

void Teleprompter::rewind()
{
    // Both offsets are reset together; otherwise the next advance would see the bar differ from
    // m_shownOffset and jump back.
    m_offset = 0;
    m_shownOffset = 0;
    if (m_panel)
        m_panel->editor()->verticalScrollBar()->setValue(0);
}

void Teleprompter::tick()
{
    // The real time since the last step, so the speed holds when ticks are late.
    const double seconds = double(m_last.nsecsElapsed()) / 1e9;
    m_last.restart();
    advance(seconds);
}

void Teleprompter::advance(double seconds)
{
    if (!m_panel)
        return;
    QScrollBar* bar = m_panel->editor()->verticalScrollBar();
    // The user scrolled, or the text was laid out anew: go on from there.
    if (bar->value() != m_shownOffset)
        m_offset = bar->value();
    // When the text fits without scrolling, the bar maximum is 0, and the first advance stops
    // playback.
    const double end = std::max(bar->maximum(), 0);
    // A non-finite or non-positive interval moves nothing.
    const double step = std::isfinite(seconds) && seconds > 0 ? seconds * m_speed : 0;
    m_offset = std::min(end, m_offset + step);
    // The bar counts whole points; the fraction stays in m_offset, so slow
    // speeds (40 pt/s is 0.67 pt a tick) still move.
    m_shownOffset = int(std::floor(m_offset));
    bar->setValue(m_shownOffset);
    // Playback stops itself once the offset is within endSlack of the end.
    if (m_offset >= end - endSlack)
        setPlaying(false);
}

GlobalRect Teleprompter::restoredFrame() const
{
    const std::vector<DisplayInfo> displays = DisplayList::current()->displays();
    // Any entry that is not a number reads as NaN, which fails the finiteness check and falls
    // through to the default placement.
    if (const auto saved = m_defaults.array(frameKey); saved && saved->size() == 4) {
        const GlobalRect frame((*saved)[0].toDouble(NAN), (*saved)[1].toDouble(NAN), (*saved)[2].toDouble(NAN),
                               (*saved)[3].toDouble(NAN));
        const bool finite = std::isfinite(frame.x()) && std::isfinite(frame.y()) && std::isfinite(frame.width())
            && std::isfinite(frame.height());
        // The probe lies 10 points right of and 10 points below the saved top-left, because y
        // grows upward here.
        const GlobalPoint probe{frame.left() + kSavedProbe, frame.top() - kSavedProbe};
        const bool onScreen = std::any_of(displays.begin(), displays.end(),
                                          [&](const DisplayInfo& d) { return d.frame.contains(probe); });
        if (finite && onScreen)
            return keptOnScreen(displays, {frame.bottomLeft(), QSizeF(std::max(frame.width(), minWidth),
                                                                      std::max(frame.height(), minHeight))});
    }
    const DisplayInfo* main = BarPlacement::primary(displays);
    const GlobalRect visible = main ? main->visibleFrame : GlobalRect();
    // The default frame is centred horizontally on the primary display's visible frame, with its
    // top 20 points below that frame's top.
    return keptOnScreen(displays, {visible.center().x - defaultWidth / 2, visible.top() - defaultHeight - 20,
                                   defaultWidth, defaultHeight});
}

void Teleprompter::storeFrame()
{
    if (!m_panel)
        return;
    // Qt's widget geometry is converted to global coordinates for storage, and restoredFrame's
    // result is converted back through fromGlobal when the panel is created.
    const GlobalRect frame = QtScreenLayout::current().toGlobalRect(QRectF(m_panel->geometry()));
    m_defaults.setArray(frameKey, QJsonArray{frame.x(), frame.y(), frame.width(), frame.height()});
}

void Teleprompter::createPanel()
{
    m_panel = new PrompterPanel(*this);
    // The surface is prepared at the floating level and is not an overlay like the picker's veils.
    m_setup.kit.prepare(m_panel, FloatingSurfaces::Options{SurfaceLevel::floating, false, false});
    // Unlike the other surfaces, the script's editor takes the keyboard.
    m_panel->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    const QRect geometry = QtScreenLayout::current().fromGlobal(restoredFrame()).toRect();
    m_panel->setGeometry(geometry);
    m_setup.kit.track(m_panel);
    // Each geometry change restarts the 400 ms single-shot timer, so the frame is written only
    // once the panel has been still for that long.
    m_panel->onGeometryChanged = [this] { m_frameSave.start(); };
}

} // namespace corvessa
