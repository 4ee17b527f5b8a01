/*
 * Runs the camera bubble's window from the model, the camera preferences and the display layout.
 * Model changes pass through an 80 ms single-shot throttle into updatePreview, which creates the
 * panel, view and menu on first need, attaches the capture's current session and shows, hides or
 * switches the full-screen scene. Geometry is worked out by static helpers in global coordinates
 * whose y grows upwards, the origin being left and bottom. Every placement goes through setFrame,
 * which marks the resulting moves as its own, so the event filter treats only other moves as user
 * drags; a drag saves the origin and schedules a settle that snaps to a corner or clamps onto a
 * screen. Changes end in pushOverlay, which publishes the layout for the compositor.
 */
#include "tools/CameraPreviewWindow.h"

#include "capture/CameraCapture.h"
#include "model/CameraControl.h"
#include "model/RecorderModel.h"
#include "platform/DisplayList.h"
#include "platform/FloatingSurfaces.h"
#include "platform/PointerService.h"
#include "platform/QtScreenChanges.h"
#include "platform/QtScreenLayout.h"
#include "platform/core/ScreenCoordinates.h"
#include "platform/core/UserDefaults.h"
#include "prefs/KeyBinding.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "toolbar/DragHandle.h"
#include "toolbar/kit/FloatingWindow.h"
#include "tools/PreviewView.h"

#include <QAction>
#include <QMenu>
#include <QMoveEvent>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <utility>

namespace corvessa {

namespace {

double area(const GlobalRect& r)
{
    // An invalid rectangle counts as zero area.
    return r.isValid() ? r.width() * r.height() : 0;
}

const char* const fullScreenID = "camera-full-screen";
const char* const mirrorID = "camera-mirror";

} // namespace

CameraPreviewWindow::CameraPreviewWindow(RecorderModel& model, Prefs& prefs, UserDefaults& defaults, Setup setup)
    : m_model(model)
    , m_prefs(prefs)
    , m_defaults(defaults)
    , m_setup(std::move(setup))
    , m_throttle(new QTimer(this))
{
    // Each empty hook falls back to the platform services, so a caller may supply only some of
    // them.
    if (!m_setup.displays)
        m_setup.displays = [] { return DisplayList::current()->displays(); };
    if (!m_setup.leftButtonDown)
        m_setup.leftButtonDown = [] {
            const auto state = PointerService::current()->state();
            // No pointer state reads as the button being up.
            return state && state->primaryDown;
        };
    if (!m_setup.mouseLocation)
        m_setup.mouseLocation = []() -> std::optional<GlobalPoint> {
            const auto state = PointerService::current()->state();
            if (!state)
                return std::nullopt;
            return state->location;
        };
    if (!m_setup.barRect)
        m_setup.barRect = [] { return std::optional<GlobalRect>(); };
    follow();
}

CameraPreviewWindow::~CameraPreviewWindow()
{
    // The pending settle's callback captures this, so it is cancelled first; the filter comes off
    // the panel before the members, the panel among them, are destroyed.
    m_previewSettle.reset();
    if (m_previewPanel)
        m_previewPanel->removeEventFilter(this);
}

// MARK: - Geometry

QSizeF CameraPreviewWindow::previewSize(int shape, double width)
{
    // Shape 0 is 16:9, e.g. width 240 gives 240 × 135; any other shape is a square of 0.72 ×
    // width, 172.8 for 240.
    if (shape == 0)
        return {width, width * 9 / 16};
    return {width * 0.72, width * 0.72};
}

GlobalRect CameraPreviewWindow::previewBounds(const std::vector<DisplayInfo>& displays, const GlobalRect& rect)
{
    if (displays.empty())
        return rect;
    // bestArea starts at −1, so the first display wins even when none meets the rect, and the
    // strict > keeps the earlier display on equal areas.
    const DisplayInfo* best = &displays.front();
    double bestArea = -1;
    for (const DisplayInfo& d : displays) {
        const double a = area(d.frame.intersected(rect));
        if (a > bestArea) {
            bestArea = a;
            best = &d;
        }
    }
    return best->visibleFrame;
}

GlobalRect CameraPreviewWindow::clampPreview(const std::vector<DisplayInfo>& displays, const GlobalRect& rect)
{
    const GlobalRect b = previewBounds(displays, rect);
    // x is kept within [left + margin, right − width − margin], the outer max letting left +
    // margin win when the bubble is too wide. E.g. bounds 0 to 1000 and width 200 keep x within
    // 16…784.
    const double x = std::min(std::max(rect.left(), b.left() + margin),
                              std::max(b.right() - rect.width() - margin, b.left() + margin));
    // Same on y, which grows upwards: from bottom + margin up to top − height − margin, bottom
    // winning when the bubble is too tall.
    const double y = std::min(std::max(rect.bottom(), b.bottom() + margin),
                              std::max(b.top() - rect.height() - margin, b.bottom() + margin));
    return {GlobalPoint{x, y}, rect.size()};
}

GlobalPoint CameraPreviewWindow::cornerOrigin(const GlobalRect& bounds, const QSizeF& size, int corner)
{
    // Odd corners sit at the right, corners 2 and 3 at the top.
    const double x = corner % 2 ? bounds.right() - size.width() - margin : bounds.left() + margin;
    const double y = corner > 1 ? bounds.top() - size.height() - margin : bounds.bottom() + margin;
    return {x, y};
}

std::optional<int> CameraPreviewWindow::nearestCorner(const std::vector<DisplayInfo>& displays, const GlobalRect& rect)
{
    const GlobalRect b = previewBounds(displays, rect);
    std::optional<int> best;
    double bestDistance = 0;
    for (int corner = 0; corner < 4; ++corner) {
        const GlobalPoint p = cornerOrigin(b, rect.size(), corner);
        // Origins are compared, since the corner origin is taken for the bubble's own size.
        const double dx = std::abs(p.x - rect.left());
        const double dy = std::abs(p.y - rect.bottom());
        // Both axes must be close: dx 50 with dy 120 is no snap, however near the corner is on x.
        if (dx > snapDistance || dy > snapDistance)
            continue;
        const double distance = std::hypot(dx, dy);
        // Strict <, so on equal distance the lower corner number stays.
        if (!best || distance < bestDistance) {
            best = corner;
            bestDistance = distance;
        }
    }
    return best;
}

GlobalRect CameraPreviewWindow::defaultFrame(const std::vector<DisplayInfo>& displays, const QSizeF& size,
                                             std::optional<GlobalPoint> saved, std::optional<GlobalRect> bar)
{
    GlobalRect frame(GlobalPoint(), size);
    bool placed = false;
    if (saved) {
        // The point savedProbe inside the saved origin must lie on a display's frame, so an origin
        // on a display that has gone is dropped. E.g. saved (100, 200) is checked at (110, 210).
        const GlobalPoint probe = *saved + GlobalPoint{savedProbe, savedProbe};
        for (const DisplayInfo& d : displays) {
            if (d.frame.contains(probe)) {
                frame = frame.movedTo(*saved);
                placed = true;
                break;
            }
        }
    }
    if (!placed && bar) {
        // Centred on the bar across, with its bottom barGap above the bar's top.
        frame = frame.movedTo({bar->center().x - size.width() / 2, bar->top() + barGap});
    } else if (!placed && !displays.empty()) {
        frame = frame.movedCenterTo(displays.front().visibleFrame.center());
    }
    // Every branch ends clamped, so even a valid saved origin near an edge is pulled margin
    // inside.
    return clampPreview(displays, frame);
}

void CameraPreviewWindow::keepClearOf(const GlobalRect& bar)
{
    // Left alone when hidden, full screen, snapped to a corner, or when an origin is saved
    // (bubbleMoved stores one at each user move and shape change), so only a bubble still in its
    // first place moves.
    if (!m_previewPanel || !m_previewPanel->isVisible() || m_previewIsFullScreen || m_previewCorner
        || (m_defaults.doubleValue(xKey()) && m_defaults.doubleValue(yKey())))
        return;
    const GlobalRect current = frame();
    if (!current.intersects(bar))
        return;
    // setFrame's moves are not taken as the user's and no origin is saved, so a later bar change
    // can move the bubble again.
    setFrame(defaultFrame(m_setup.displays(), current.size(), std::nullopt, bar));
    pushOverlay();
}

double CameraPreviewWindow::previewRadius() const
{
    // Shape 2 uses 0.5, half the side, which rounds the square bubble into a circle.
    return m_prefs.cameraShape() == 2 ? 0.5 : m_prefs.cameraRadius();
}

GlobalRect CameraPreviewWindow::frame() const
{
    if (!m_previewPanel)
        return {};
    return QtScreenLayout::current().toGlobalRect(QRectF(m_previewPanel->geometry()));
}

bool CameraPreviewWindow::isVisible() const
{
    return m_previewPanel && m_previewPanel->isVisible();
}

const DisplayInfo* CameraPreviewWindow::displayAt(const std::vector<DisplayInfo>& displays, const GlobalRect& rect) const
{
    // Unlike previewBounds this starts at 0 with no choice, so it returns null when the rect meets
    // no display.
    const DisplayInfo* best = nullptr;
    double bestArea = 0;
    for (const DisplayInfo& d : displays) {
        const double a = area(d.frame.intersected(rect));
        if (a > bestArea) {
            bestArea = a;
            best = &d;
        }
    }
    return best;
}

// MARK: - Following the model, the preferences and the displays

void CameraPreviewWindow::follow()
{
    // Started only when idle, so a burst of model changes yields one updatePreview per 80 ms, each
    // at the end of its interval rather than at once.
    m_throttle->setSingleShot(true);
    m_throttle->setInterval(modelThrottleMs);
    connect(m_throttle, &QTimer::timeout, this, [this] { updatePreview(); });
    connect(&m_model, &RecorderModel::changed, this, [this] {
        if (!m_throttle->isActive())
            m_throttle->start();
    });
    connect(&m_prefs, &Prefs::changed, this, [this](Prefs::Key key) {
        using K = Prefs::Key;
        // Shape changes run on the next event-loop turn, after the change signal has returned.
        if (key == K::cameraShape || key == K::cameraPreviewW || key == K::cameraRadius)
            QTimer::singleShot(0, this, [this] { applyPreviewShape(); });
        else if (key == K::cameraMirrored)
            mirrorChanged();
    });
    // Displays added, removed or rearranged: the bubble stays on a screen.
    QtScreenChanges::follow(this, [this] {
        updatePreview();
        // Settled at once, so a bubble left off a removed display is moved back without waiting
        // for a drag.
        settlePreview(true);
    });
}

void CameraPreviewWindow::mirrorChanged()
{
    // The capture gets the new setting, with the view's preview if the view exists; the bubble
    // refresh follows on the next event-loop turn.
    if (auto capture = m_model.dependencies().camera->capture())
        capture->setMirrored(m_prefs.cameraMirrored(), m_previewView ? m_previewView->preview() : nullptr);
    QTimer::singleShot(0, this, [this] { updatePreview(); });
}

// MARK: - Showing

void CameraPreviewWindow::updatePreview()
{
    CameraControl& camera = *m_model.dependencies().camera;
    // Shown only while the camera is live, the preview is not hidden and the capture has a
    // session.
    const bool show = m_model.cameraLive() && !m_model.cameraPreviewHidden();
    const std::shared_ptr<CameraCapture> capture = camera.capture();
    const std::shared_ptr<CameraSession> session = capture ? capture->session() : nullptr;

    if (!show || !session) {
        applyPreviewScene(false);
        if (m_previewPanel)
            m_previewPanel->hide();
        // Detached once: m_hasAttached is cleared, so later hidden updates skip this, and the
        // capture is given a null session for the view's preview.
        if (m_hasAttached && m_previewView) {
            m_attached.reset();
            m_hasAttached = false;
            if (capture)
                capture->setPreview(m_previewView->preview(), nullptr);
        }
        pushOverlay();
        return;
    }
    // Made lazily on the first show and kept from then on; the code below needs m_previewView.
    if (!m_previewPanel)
        createPreview();
    // m_hasAttached tells a view never attached from one whose session expired; a new or expired
    // session attaches again.
    if (!m_hasAttached || m_attached.lock() != session) {
        m_attached = session;
        m_hasAttached = true;
        capture->setPreview(m_previewView->preview(), session);
    }
    // The scene is applied before the window is shown, so it appears already placed for it.
    applyPreviewScene(m_model.cameraFullScreen());
    refreshMenu();
    if (!m_previewPanel->isVisible())
        m_previewPanel->show();
    // Raised at every update, not only on the first show.
    m_setup.kit.raise(m_previewPanel.get());
    pushOverlay();
}

void CameraPreviewWindow::createPreview()
{
    const QSizeF size = previewSize(m_prefs.cameraShape(), m_prefs.cameraPreviewW());
    m_previewPanel = std::make_unique<QWidget>();
    m_previewPanel->setAttribute(Qt::WA_TranslucentBackground);
    m_previewPanel->setWindowTitle(Loc::text(QStringLiteral("Corvessa")));
    // A floating surface; applyPreviewScene switches it to the dim level for full screen and back.
    m_setup.kit.prepare(m_previewPanel.get(), {SurfaceLevel::floating, false, false});

    m_previewView = new PreviewView(m_previewPanel.get());
    m_previewView->setRadiusFrac(previewRadius());
    // Each relayout of the view refits the window's visible shape and republishes the layout.
    m_previewView->onLayout = [this] {
        updateVisibleRegion();
        pushOverlay();
    };
    m_previewView->onExitFullScreen = [this] { m_model.exitCameraFullScreen(); };
    // Dragged by its content, except while it covers a display.
    new DragHandle(m_previewPanel.get(), [this](const QPoint&) { return !m_previewIsFullScreen; });

    buildMenu();
    m_previewView->setMenu(m_menu.get());

    std::optional<GlobalPoint> saved;
    const auto x = m_defaults.doubleValue(xKey());
    const auto y = m_defaults.doubleValue(yKey());
    // A saved origin counts only when both keys hold a value.
    if (x && y)
        saved = GlobalPoint{*x, *y};
    setFrame(defaultFrame(m_setup.displays(), size, saved, m_setup.barRect()));

    m_setup.kit.track(m_previewPanel.get());
    // Installed after the first placement, which is not a user move.
    m_previewPanel->installEventFilter(this);
}

void CameraPreviewWindow::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    // Each action uses this as its context, so no action outlives the object.
    m_fullScreenAction = m_menu->addAction(Loc::text(QStringLiteral("Full-Screen Camera")), this,
                                           [this] { toggleCameraFullScreen(); });
    m_fullScreenAction->setObjectName(QString::fromLatin1(fullScreenID));
    m_fullScreenAction->setCheckable(true);
    m_mirrorAction = m_menu->addAction(Loc::text(QStringLiteral("Mirror Camera Horizontally")), this,
                                       [this] { m_prefs.setCameraMirrored(!m_prefs.cameraMirrored()); });
    m_mirrorAction->setObjectName(QString::fromLatin1(mirrorID));
    m_mirrorAction->setCheckable(true);
    m_menu->addSeparator();
    const QString sizeTemplate = Loc::text(QStringLiteral("Preview Size: %@"));
    // Each size action keeps its width as data; the preference it sets reaches applyPreviewShape
    // through follow.
    const std::pair<int, QString> sizes[] = {
        {smallWidth, Loc::text(QStringLiteral("Small"))},
        {mediumWidth, Loc::text(QStringLiteral("Medium"))},
        {largeWidth, Loc::text(QStringLiteral("Large"))},
    };
    for (const auto& [width, name] : sizes) {
        QAction* action = m_menu->addAction(Loc::fill(sizeTemplate, name), this, [this, width] { resizePreview(width); });
        action->setData(width);
    }
    m_menu->addSeparator();
    m_menu->addAction(Loc::text(QStringLiteral("Hide Camera Preview")), this, [this] { hidePreview(); });
    // Tracked like the panel, so the menu too stays out of recordings.
    m_setup.kit.track(m_menu.get());
}

void CameraPreviewWindow::refreshMenu()
{
    if (!m_menu)
        return;
    m_fullScreenAction->setChecked(m_model.cameraFullScreen());
    // The shortcut shown is read from the bindings at each refresh, so a rebinding shows at the
    // next update.
    KeyBinding::setMenuKey(*m_fullScreenAction, Loc::text(QStringLiteral("Full-Screen Camera")),
                           KeyBinding::keyEquivalent(m_prefs.bindings(), HotKeyAction::cameraFullScreen));
    m_mirrorAction->setChecked(m_prefs.cameraMirrored());
}

void CameraPreviewWindow::toggleCameraFullScreen()
{
    m_model.toggleCameraFullScreen();
}

void CameraPreviewWindow::resizePreview(int width)
{
    // Ignored before the window exists.
    if (m_previewPanel)
        m_prefs.setCameraPreviewW(width);
}

void CameraPreviewWindow::hidePreview()
{
    m_model.setCameraPreviewHidden(true);
}

// MARK: - Placing

void CameraPreviewWindow::setFrame(const GlobalRect& frame)
{
    // The global rect is converted to window coordinates and rounded to whole pixels.
    const QRect target = QtScreenLayout::current().fromGlobal(frame).toRect();
    // eventFilter ignores any Move event delivered while this flag is set.
    m_moving = true;
    // Place and size in one request: a resize alone grows the window downwards
    // (y down), and a window manager may push that off-screen step back on
    // screen with a move of its own.
    if (target != m_previewPanel->geometry())
        m_previewPanel->setGeometry(target);
    // The view fills the panel.
    m_previewView->setGeometry(QRect(QPoint(), target.size()));
    // Kept so that a later confirmation of this same position is still taken as ours.
    m_ownPosition = m_previewPanel->pos();
    m_moving = false;
}

void CameraPreviewWindow::bubbleMoved()
{
    // The origin is saved as left and bottom, except in full screen or during a scene switch,
    // whose frames are not the bubble's own place.
    if (!m_previewIsFullScreen && !m_adjustingPreviewScene) {
        const GlobalRect f = frame();
        m_defaults.setDouble(xKey(), f.left());
        m_defaults.setDouble(yKey(), f.bottom());
    }
    pushOverlay();
}

bool CameraPreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_previewPanel.get() && event->type() == QEvent::Move && !m_moving) {
        // The window system confirms each move later: a move to where we put
        // it is still ours.
        if (m_ownPosition != m_previewPanel->pos()) {
            // After a foreign move, every following move counts as the user's until setFrame
            // records a new position.
            m_ownPosition.reset();
            if (!m_previewIsFullScreen && !m_adjustingPreviewScene) {
                bubbleMoved();
                // Each drag move restarts the settle, so the bubble settles settleDelay after the
                // last one.
                settlePreview(false);
            }
        }
    }
    // The event is never consumed.
    return QObject::eventFilter(watched, event);
}

void CameraPreviewWindow::applyPreviewShape()
{
    if (m_previewIsFullScreen || !m_previewPanel)
        return;
    const QSizeF size = previewSize(m_prefs.cameraShape(), m_prefs.cameraPreviewW());
    const GlobalRect current = frame();
    GlobalRect next(GlobalPoint(), size);
    // A snapped bubble takes the same corner of its display at the new size; a floating one keeps
    // its centre, e.g. 240 × 135 centred at (500, 400) becomes 360 × 202.5 centred there.
    if (m_previewCorner)
        next = next.movedTo(cornerOrigin(previewBounds(m_setup.displays(), current), size, *m_previewCorner));
    else
        next = next.movedCenterTo(current.center());
    setFrame(clampPreview(m_setup.displays(), next));
    m_previewView->setRadiusFrac(previewRadius());
    m_previewView->relayout();
    // Saves the new origin (not during a scene switch) and publishes.
    bubbleMoved();
}

void CameraPreviewWindow::settlePreview(bool immediate)
{
    if (m_previewIsFullScreen)
        return;
    // Any pending settle is cancelled, so only the latest request runs.
    m_previewSettle.reset();
    if (immediate) {
        settleNow();
        return;
    }
    m_previewSettle = m_model.dependencies().scheduler->after(settleDelay, [this] { settleNow(); });
}

void CameraPreviewWindow::settleNow()
{
    if (!m_previewPanel || m_previewIsFullScreen)
        return;
    // Still held: the drag is not over.
    if (m_setup.leftButtonDown()) {
        // The button is still down, so this is checked again settleDelay later.
        settlePreview(false);
        return;
    }
    m_previewSettle.reset();
    const std::vector<DisplayInfo> displays = m_setup.displays();
    const GlobalRect current = frame();
    // Recomputed at each settle: a bubble dragged away from its corner loses it.
    m_previewCorner = nearestCorner(displays, current);
    const GlobalRect target =
        m_previewCorner
            ? GlobalRect(cornerOrigin(previewBounds(displays, current), current.size(), *m_previewCorner), current.size())
            : clampPreview(displays, current);
    // Differences below settleTolerance, such as those left by setFrame's rounding to whole
    // pixels, leave the bubble where it is.
    if (std::abs(target.left() - current.left()) > settleTolerance
        || std::abs(target.bottom() - current.bottom()) > settleTolerance) {
        // Not animated: every step of an animation would reach the move
        // handler as a move of its own.
        setFrame(target);
        bubbleMoved();
    }
}

// MARK: - Full-screen scene

std::optional<GlobalRect> CameraPreviewWindow::displayFrame(uint32_t id) const
{
    // Looked up by id in a fresh list; none when that display has gone.
    for (const DisplayInfo& d : m_setup.displays())
        if (d.id == id)
            return d.frame;
    return std::nullopt;
}

void CameraPreviewWindow::applyPreviewScene(bool fullScreen)
{
    if (!m_previewPanel || !m_previewView)
        return;
    // Set for the whole switch, so the moves it makes are neither saved nor settled.
    m_adjustingPreviewScene = true;
    const std::vector<DisplayInfo> displays = m_setup.displays();
    if (fullScreen) {
        m_previewSettle.reset();
        // The normal frame and the chosen display are taken only on entry; further calls while
        // full screen keep them.
        if (!m_previewIsFullScreen) {
            m_normalPreviewFrame = frame();
            const DisplayInfo* chosen = nullptr;
            // The display under the pointer comes first, then the one the bubble overlaps most,
            // then the first display.
            if (const auto mouse = m_setup.mouseLocation()) {
                for (const DisplayInfo& d : displays)
                    if (!chosen && d.frame.contains(*mouse))
                        chosen = &d;
            }
            if (!chosen)
                chosen = displayAt(displays, frame());
            if (!chosen && !displays.empty())
                chosen = &displays.front();
            m_fullPreviewDisplay = chosen ? std::optional<uint32_t>(chosen->id) : std::nullopt;
        }
        m_previewIsFullScreen = true;
        m_previewView->setFullScreen(true);
        // Under the toolbar, over everything else.
        m_setup.kit.prepare(m_previewPanel.get(), {SurfaceLevel::dim, false, false});
        m_setup.kit.raise(m_previewPanel.get());
        // Read afresh at each call, so a rearranged display is refitted; if the chosen display is
        // gone, the same fallbacks apply.
        std::optional<GlobalRect> target = m_fullPreviewDisplay ? displayFrame(*m_fullPreviewDisplay) : std::nullopt;
        if (!target) {
            if (const DisplayInfo* d = displayAt(displays, frame()))
                target = d->frame;
            else if (!displays.empty())
                target = displays.front().frame;
        }
        if (target && frame() != *target)
            setFrame(*target);
    } else if (m_previewIsFullScreen) {
        m_previewIsFullScreen = false;
        m_previewView->setFullScreen(false);
        m_previewView->setRadiusFrac(previewRadius());
        m_setup.kit.prepare(m_previewPanel.get(), {SurfaceLevel::floating, false, false});
        m_setup.kit.raise(m_previewPanel.get());
        // The remembered frame is clamped, since the displays may have changed in the meantime.
        if (m_normalPreviewFrame)
            setFrame(clampPreview(displays, *m_normalPreviewFrame));
        m_normalPreviewFrame.reset();
        m_fullPreviewDisplay.reset();
        // Now out of full screen, this resizes the bubble from the preferences; its bubbleMoved
        // publishes but, with the flag still set, saves nothing.
        applyPreviewShape();
    }
    // Relaid out on every call, entering or leaving.
    m_previewView->relayout();
    m_adjustingPreviewScene = false;
}

void CameraPreviewWindow::updateVisibleRegion()
{
    if (!m_previewPanel)
        return;
    const QRectF bounds = m_previewView->rect();
    // The window is cut to the view's rounded shape, using the full-screen radius while full
    // screen.
    const double radius = PreviewView::cornerRadius(bounds.size(), m_previewView->radiusFrac(), m_previewIsFullScreen);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    // The rounded path becomes a polygon, since the visible region is given as a QRegion.
    m_setup.kit.surfaces().setVisibleRegion(m_previewPanel.get(), QRegion(shape.toFillPolygon().toPolygon()));
}

// MARK: - The compositor's layout

void CameraPreviewWindow::pushOverlay()
{
    const std::shared_ptr<CameraOverlayState> overlay = m_model.dependencies().camera->overlay();
    // Without an overlay state there is nothing to publish to.
    if (!overlay)
        return;
    CameraOverlayState::Layout layout;
    // Mirroring is published even while the bubble is hidden.
    layout.mirrored = m_prefs.cameraMirrored();
    if (isVisible() && m_previewView) {
        layout.frame = frame();
        layout.shape = m_prefs.cameraShape();
        layout.radius = m_prefs.cameraRadius();
        layout.visible = true;
    } else {
        // Hidden: shape and radius are zero and the frame keeps its default.
        layout.shape = 0;
        layout.radius = 0;
        layout.visible = false;
    }
    overlay->setBubble(layout);
}

} // namespace corvessa
