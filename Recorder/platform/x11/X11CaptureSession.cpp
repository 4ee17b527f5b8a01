#include "platform/core/HostClock.h"
#include "platform/core/ServerTime.h"
#include "platform/x11/XRandRDisplayList.h"

// What the parts below need of Qt, before X11's macros exist.
#include <QRect>
#include <QRegion>
#include <QSize>

#include <algorithm>
#include <utility>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureSession.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11ExclusionRepair.h"
#include "platform/x11/X11Handles.h"
#include "platform/x11/X11PixelReader.h"
#include "platform/x11/X11WindowStack.h"
#include "platform/x11/X11WindowTarget.h"

namespace corvessa {

namespace {

QRect rootPixels(const XRandRDisplayList::Output& o)
{
    return (o.pixels.isEmpty() ? o.frame : o.pixels).toAlignedRect();
}

// A root pixel the compositing manager paints when asked to paint the screen.
const QPoint kCatchUpPixel(0, 0);
// Events waiting at once, or handled since the last picture, beyond which
// they are dropped unread and the windows read afresh with each picture (see
// catchUp). Xlib keeps each in about 200 bytes and keeps the most it ever
// held, so this is about 400 KB; a desktop, even one busy with windows,
// rarely has a few hundred waiting, where a client making twenty windows at
// a time without a pause sends about 100,000 a second.
constexpr int kEventsBehind = 2000;
// The windows' events are followed again once no more than kFewChanges
// windows came or went from one picture to the next for kCalmFor
// (nanoseconds): a tooltip or a menu, not a burst.
constexpr int kFewChanges = 4;
constexpr int64_t kCalmFor = 2000000000;

} // namespace

// What lives on the server, by target. The redirection serves both: a window's
// own pixmap exists only while it is redirected.
struct X11CaptureSession::Parts {
    Parts(const X11CaptureDisplay& display)
        : redirection(display.get(), display.root()),
          readers{{display.get(), display.hasShm()}, {display.get(), display.hasShm()}}
    {
    }
    CompositeRedirection redirection;
    X11PixelReader readers[kReaders]; // the frames themselves
    std::unique_ptr<X11WindowStack> stack; // display and area targets
    std::unique_ptr<X11ExclusionRepair> repair;
    std::unique_ptr<X11WindowTarget> target; // window targets
};

X11CaptureSession::X11CaptureSession(ScreenFilter filter, ScreenStreamConfig config)
    : m_filter(std::move(filter)), m_config(std::move(config))
{
}

X11CaptureSession::~X11CaptureSession()
{
    close();
}

void X11CaptureSession::close()
{
    if (!m_display)
        return;
    if (m_display.isLost()) {
        // The server and all it held are gone; the extensions' calls that
        // would free them can crash on the broken connection (libXext,
        // libXcomposite, libXdamage), so only the memory is left behind, once.
        (void)m_parts.release();
    } else {
        X11ErrorTrap trap(m_display.get());
        m_parts.reset();
    }
    m_display.close();
}

std::optional<RecorderError> X11CaptureSession::open(const QString& displayName,
                                                     std::optional<X11CaptureDisplay> opened)
{
    if (opened)
        m_display = std::move(*opened);
    else if (auto error = m_display.open(displayName))
        return error;
    Display* dpy = m_display.get();
    X11ErrorTrap trap(dpy);
    m_parts = std::make_unique<Parts>(m_display);
    if (m_display.randrEvent() >= 0) {
        XRRSelectInput(dpy, m_display.root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                           RROutputPropertyNotifyMask);
    }
    if (isWindowTarget()) {
        if (trap.sync() != 0)
            return redirectionRefused();
        m_parts->target = std::make_unique<X11WindowTarget>(m_display, m_filter.windowId);
        return m_parts->target->open(trap);
    }
    // The requests before it redirect the windows; those from it on watch the screen.
    const unsigned long watching = NextRequest(dpy);
    m_parts->stack = std::make_unique<X11WindowStack>(m_display, m_filter);
    m_parts->repair = std::make_unique<X11ExclusionRepair>(m_display);
    // Asked together, the root's children, the manager's selection and the
    // wallpaper are one wait; the children's facts, the wallpaper's size and
    // the check (of the redirection too) a second: one after another they
    // were seven, each a turn behind a busy client.
    m_parts->repair->watch();
    // The windows are not followed by their events until the first picture
    // (readScreen): each of the set-up's waits reads every event the server kept for us
    // before its answer, and a client making windows without a pause sends a
    // hundred thousand a second. Behind a thread starved of CPU each wait
    // brought in more than the one before, all held in memory, and the first
    // picture never came.
    m_parts->stack->open(false);
    m_parts->repair->askOpen();
    xcb_flush(XGetXCBConnection(dpy)); // in one go: the server answers them in one turn
    m_parts->repair->takeOpened(trap); // asked last: the children's answer comes before it
    m_parts->stack->takeOpened(trap);
    // Asked now, so that the manager paints while the rest is made ready
    // (the damage of the redirection itself came before), and sent before
    // the check, which then leaves the trap nothing to wait for.
    m_awaitingManager = m_parts->repair->compositorRunning();
    if (m_awaitingManager)
        askManagerToPaint(trap);
    unsigned long failed = 0;
    const int refused = trap.sync(&failed);
    // Answered before the check.
    m_parts->stack->takeOpenedFacts();
    m_parts->repair->takeWallpaperSize(trap);
    m_openWaits = trap.roundTrips();
    if (refused != 0 && failed < watching)
        return redirectionRefused();
    if (refused != 0) {
        return screenCaptureError(ScreenCaptureErrorCode::StartFailed,
                                  QStringLiteral("The X server refused to report screen changes."));
    }
    return std::nullopt;
}

RecorderError X11CaptureSession::redirectionRefused()
{
    return screenCaptureError(ScreenCaptureErrorCode::StartFailed,
                              QStringLiteral("The X server refused to redirect windows for capture."));
}

void X11CaptureSession::prepare(X11ErrorTrap& trap)
{
    Parts& p = *m_parts;
    if (!p.stack)
        return;
    if (!m_area.isEmpty() && !m_outsideRoot) {
        // The first picture's reader: the other's memory is shared as it reads,
        // after the first picture, not a wait before it.
        p.readers[0].reserve(trap, m_display.rootVisual(), m_display.rootDepth(), m_area);
        p.repair->prepare(trap, m_area, *p.stack);
    }
    // The windows are not followed yet: a capture held up from here to its
    // first picture (a start that waits for the microphone, a thread starved
    // of CPU) would find all their events of meanwhile kept for it, hundreds
    // of thousands beside a client making windows without a pause, and the
    // first wait would read them all in. The first picture reads them afresh
    // with itself, and they are followed from the capture's run on (setRunning).
    m_childrenUnread = true;
    // The screen's damage is told afresh from here on: the compositing
    // manager is asked again, and only its paint after that answers.
    if (m_awaitingManager)
        m_askSerial = 0;
}

void X11CaptureSession::askManagerToPaint(X11ErrorTrap& trap)
{
    // The damage so far is taken back, so that the manager's paint is
    // reported again even where the screen had changed already: also as the
    // session opens, its events not read yet (a screen that keeps changing
    // would otherwise report nothing new, and the first picture wait in vain).
    if (m_parts->stack)
        m_parts->stack->takeDamage(trap, true);
    // An exposure of the root, as the server sends when a part of it must be
    // drawn again: the manager repaints there once it has read every event
    // sent to it before this one. It draws nothing on the server's side, so
    // the damage that follows is the manager's. The whole screen: a manager
    // may leave bits of a window's old shadow where it never paints again
    // (xcompmgr, after a window of ours changed size just before the start).
    const QSize root = m_display.rootSize();
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.display = m_display.get();
    e.xexpose.window = m_display.root();
    e.xexpose.x = 0;
    e.xexpose.y = 0;
    e.xexpose.width = root.width();
    e.xexpose.height = root.height();
    m_askSerial = NextRequest(m_display.get());
    XSendEvent(m_display.get(), m_display.root(), False, ExposureMask, &e);
    XFlush(m_display.get());
}

bool X11CaptureSession::answersAsk(const XEvent& e, const std::optional<QRect>& bounds) const
{
    // Damage reported before the request was handled is no answer to it.
    return m_askSerial != 0 && e.xany.serial >= m_askSerial && bounds && bounds->contains(kCatchUpPixel);
}

void X11CaptureSession::reconfigure(const ScreenStreamConfig& config)
{
    if (config.sourceRect != m_config.sourceRect)
        m_layoutChanged = true;
    m_config = config;
    m_dirty = true;
    noteChange(std::nullopt);
}

void X11CaptureSession::noteChange(const std::optional<QRect>& rect)
{
    if (rect)
        m_changed |= *rect;
    else
        m_changedAll = true;
}

void X11CaptureSession::markLost(RecorderError error)
{
    if (!m_lost)
        m_lost = std::move(error);
}

void X11CaptureSession::checkWindowLost()
{
    if (m_parts->target->isLost())
        markLost(windowLostError());
}

void X11CaptureSession::applyLayout(std::vector<XRandRDisplayList::Output> layout)
{
    m_layoutChanged = false;
    if (isWindowTarget())
        return;
    const auto it = std::find_if(layout.begin(), layout.end(), [&](const XRandRDisplayList::Output& o) {
        return DisplayInfo::idForName(o.name) == m_filter.displayId;
    });
    if (it == layout.end()) {
        markLost(m_running ? displayLostError() : displayMissingError());
        return;
    }
    QRect pixels = rootPixels(*it);
    // The root grows after the outputs while a mode or position change is in
    // progress; its own RandR event asks for the layout again once it has. A
    // picture of part of the display, or of what lies where it is not yet, would
    // be no picture of it.
    const QRect root(QPoint(0, 0), m_display.rootSize());
    const bool wasOutside = std::exchange(m_outsideRoot, m_running && !root.contains(pixels));
    if (m_outsideRoot)
        return;
    if (wasOutside) {
        m_dirty = true;
        noteChange(std::nullopt);
    }
    pixels &= root;
    // An area belongs to its display: it moves with it, and that is told.
    if (m_running && m_config.sourceRect && m_displayOrigin && *m_displayOrigin != pixels.topLeft())
        ++m_areaMoves;
    m_displayOrigin = pixels.topLeft();
    QRect next = pixels;
    if (m_config.sourceRect) {
        const QRectF& s = *m_config.sourceRect;
        const double scale = it->scale > 0 ? it->scale : 1;
        next = QRectF(pixels.x() + s.x() * scale, pixels.y() + s.y() * scale, s.width() * scale, s.height() * scale)
                   .toAlignedRect() &
               pixels;
    }
    if (next.isEmpty()) {
        if (!m_running) {
            markLost(screenCaptureError(ScreenCaptureErrorCode::InvalidConfiguration,
                                        QStringLiteral("The area to record lies outside its display.")));
        }
        return; // while running, a bad area keeps the last good one
    }
    if (next != m_area) {
        m_area = next;
        m_dirty = true;
        noteChange(std::nullopt);
    }
}

void X11CaptureSession::handleEvents(X11ErrorTrap& trap, bool queuedOnly)
{
    Display* dpy = m_display.get();
    // Only the events there are now: a client that keeps drawing keeps sending
    // more, and the picture due must not wait for them. The rest come next time.
    const int waiting = XEventsQueued(dpy, queuedOnly ? QueuedAlready : QueuedAfterReading);
    m_mostEventsWaiting = std::max(m_mostEventsWaiting, waiting);
    // Not after a picture: the windows read afresh would not be those it shows.
    if (!queuedOnly && std::max(waiting, m_eventsSinceFrame) > kEventsBehind && m_parts->stack) {
        catchUp(trap);
        return;
    }
    m_eventsHandled += uint64_t(waiting);
    m_eventsSinceFrame += waiting;
    for (int n = waiting; n > 0; --n) {
        XEvent e;
        XNextEvent(dpy, &e);
        handle(trap, e);
    }
    if (m_awaitingManager && m_askSerial == 0 && !queuedOnly)
        askManagerToPaint(trap);
}

void X11CaptureSession::catchUp(X11ErrorTrap& trap)
{
    // Another client makes and destroys windows faster than this thread takes
    // their events in (one starved of CPU all the more). Handled one by one
    // they cost the thread its time and pile up in memory; dropped unread,
    // the windows are read afresh with each picture instead, until they calm
    // down, a bounded price however many there are.
    ++m_catchUps;
    m_childrenUnread = false;
    m_eventsSinceFrame = 0;
    m_churnAt = HostClock::nanoseconds();
    m_parts->stack->stopFollowing();
    // The wait reads in every event the server kept for us before its answer:
    // held in memory at once too, however soon they are dropped.
    Display* dpy = m_display.get();
    XSync(dpy, False);
    trap.countRoundTrip();
    m_mostEventsWaiting = std::max(m_mostEventsWaiting, QLength(dpy));
    for (XEvent e; QLength(dpy) > 0;)
        XNextEvent(dpy, &e);
    m_parts->stack->eventsDropped();
    m_parts->repair->open(trap); // the background and the compositing manager, as they are now
    m_layoutChanged = true;
    m_dirty = true;
    m_painted = true;
    noteChange(std::nullopt);
}

void X11CaptureSession::setRunning()
{
    m_running = true;
    if (m_childrenUnread)
        m_parts->stack->followFromNow();
}

X11PixelView X11CaptureSession::readScreen(X11ErrorTrap& trap, X11PixelReader& r)
{
    X11WindowStack& stack = *m_parts->stack;
    const auto read = [&] {
        return r.read(trap, m_display.root(), m_display.rootVisual(), m_display.rootDepth(), m_area);
    };
    // Followed since the capture began to run, not before: what came and
    // went until then is in the children asked with the first picture.
    const bool first = std::exchange(m_childrenUnread, false);
    if (stack.following() && !first)
        return read();
    // The children asked for right after the picture: those it may show, in
    // the same wait.
    X11PixelView frame;
    if (r.send(trap, m_display.root(), m_display.rootVisual(), m_display.rootDepth(), m_area)) {
        stack.askChildren();
        frame = r.receive(trap);
    } else {
        frame = read();
        stack.askChildren();
    }
    const int changes = stack.takeChildren(trap);
    askManagerIfGhostLeft();
    if (first)
        return frame;
    const int64_t now = HostClock::nanoseconds();
    // A window moved, mapped or unmapped with no event to tell is drawn on
    // the root only as the root is read (automatic redirection): no damage
    // comes of it. Each slot is read while the windows are not followed.
    m_dirty = true;
    if (changes > kFewChanges) {
        m_churnAt = now;
    } else if (now - m_churnAt >= kCalmFor) {
        stack.follow(trap);
        // What is drawn from now on is reported; what came since the picture, not: one more.
        noteChange(std::nullopt);
    }
    return frame;
}

bool X11CaptureSession::hasQueuedEvents() const
{
    // Asks XCB too: it may hold events it read while waiting for a reply.
    return XEventsQueued(m_display.get(), QueuedAfterReading) > 0;
}

void X11CaptureSession::handle(X11ErrorTrap& trap, XEvent& e)
{
    Parts& p = *m_parts;
    if (e.type == m_display.damageEvent() + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(e);
        if (p.stack && p.stack->isCreationReport(damage))
            return;
        std::optional<QRect> bounds;
        const bool onRoot = p.stack && p.stack->isRootDamage(damage);
        if (onRoot)
            m_painted = true;
        if (p.target ? p.target->handleDamage(damage) : p.stack->handleDamage(trap, damage, m_area, &bounds)) {
            m_dirty = true;
            noteChange(bounds);
            // Our own windows' painting (the bar's glow, its pulsing dot) is
            // no change of what the picture shows.
            const bool ours = onRoot && bounds && p.stack->insideExcluded(*bounds);
            if (!ours) {
                const int64_t at = ServerTime::toHost(uint32_t(damage.timestamp), HostClock::nanoseconds());
                changedAt(at);
                // Sent before the server read the picture: the change is in it.
                if (damage.serial < m_readSerial)
                    m_latestShown = std::max(m_latestShown, at);
            }
        }
        if (answersAsk(e, bounds))
            m_awaitingManager = false;
        return;
    }
    if (e.type == m_display.fixesEvent() + XFixesSelectionNotify) {
        m_awaitingManager = false; // a manager that came or went paints all afresh
        if (p.repair) {
            p.repair->compositorChanged();
            trap.countRoundTrip(); // who owns the manager's selection now
        }
        m_dirty = true;
        noteChange(std::nullopt);
        changedAt(HostClock::nanoseconds());
        return;
    }
    const int randr = m_display.randrEvent();
    if (randr >= 0 && (e.type == randr + RRScreenChangeNotify || e.type == randr + RRNotify)) {
        XRRUpdateConfiguration(&e);
        m_layoutChanged = true;
        return;
    }
    bool changed = false;
    if (p.target) {
        changed = p.target->handleEvent(trap, e);
        checkWindowLost();
    } else if (e.type == PropertyNotify) {
        changed = p.repair->rootPropertyChanged(trap, e.xproperty);
        if (changed)
            noteChange(std::nullopt);
    } else {
        // What the screen shows comes with the root's damage, and what the
        // excluded windows cover, before and after, is painted over each frame.
        changed = p.stack->handleEvent(trap, e, m_area);
        askManagerIfGhostLeft();
    }
    if (changed) {
        m_dirty = true;
        changedAt(HostClock::nanoseconds());
    }
}

void X11CaptureSession::askManagerIfGhostLeft()
{
    // xcompmgr may keep the shadow of a window of ours where the window was
    // (the bar changing its row as a prepared recording starts) and never
    // paint there again: the manager is asked to paint all afresh, on the
    // screen as in the next pictures.
    if (m_parts->stack->takeGhostLeft() && m_parts->repair->compositorRunning()) {
        m_awaitingManager = true;
        m_askSerial = 0;
    }
}

void X11CaptureSession::changedAt(int64_t at)
{
    // Many changes come within one millisecond of the server's clock.
    if (m_changeTimes.empty() || m_changeTimes.back() != at)
        m_changeTimes.push_back(at);
}

std::vector<int64_t> X11CaptureSession::takeChangeTimes()
{
    return std::exchange(m_changeTimes, {});
}

void X11CaptureSession::takeDamageBack(X11ErrorTrap& trap)
{
    if (!m_parts->stack || serverLost())
        return;
    m_parts->stack->takeRootDamage(trap);
    XFlush(m_display.get());
}

X11PixelView X11CaptureSession::frame(X11ErrorTrap& trap, int reader)
{
    // The picture shows every change noted before it. The events handled while
    // reading it are answered by taking the damage from the server after the
    // read, so what they report may have been painted after the picture, with
    // no further event to say so: those changes count for this picture and stay
    // for the next one, which is then due.
    m_eventsSinceFrame = 0;
    QRect changed = std::exchange(m_changed, QRect());
    bool changedAll = std::exchange(m_changedAll, false);
    m_dirty = false;
    QRect repaired;
    const bool painted = std::exchange(m_painted, false);
    const X11PixelView view =
        grab(trap, reader, changedAll ? QRegion(m_area) : QRegion(changed), painted, &repaired);
    changed |= m_changed | repaired;
    changedAll |= m_changedAll;
    const QRect whole(0, 0, view.width, view.height);
    const QRect part = changed.translated(-m_area.topLeft()) & whole;
    m_changedRows = changedAll || isWindowTarget() ? std::pair(0, view.height)
                    : part.isEmpty()               ? std::pair(0, 0)
                                                   : std::pair(part.top(), part.bottom() + 1);
    if (!view) {
        // Nothing to show now; the next picture is told apart from nothing.
        m_dirty = std::exchange(m_readAgain, false);
        m_changedAll = true;
    }
    return view;
}

X11PixelView X11CaptureSession::grab(X11ErrorTrap& trap, int reader, const QRegion& changed, bool painted,
                                     QRect* repaired)
{
    Parts& p = *m_parts;
    X11PixelReader& r = p.readers[reader];
    if (p.target) {
        const uint64_t departures = p.target->departures();
        const X11PixelView view = p.target->grab(trap, r);
        // The read answered the events that came before it: a window that left
        // the screen meanwhile may have been read gone, black or half drawn.
        handleEvents(trap, true);
        checkWindowLost();
        if (p.target->departures() == departures)
            return view;
        m_readAgain = p.target->isShown(); // and it is back already
        return {};
    }
    if (m_area.isEmpty() || m_outsideRoot)
        return {};
    p.stack->takeDamage(trap);
    p.repair->prefetch(trap, m_area, *p.stack);
    // Damage the server sends before it reads the picture tells a change the
    // picture shows, also one made after its slot where the server answers late.
    m_latestShown = INT64_MIN;
    m_readSerial = NextRequest(m_display.get());
    const X11PixelView frame = readScreen(trap, r);
    if (!frame) {
        p.repair->dropPrefetched(trap);
        return {};
    }
    // Events that came before the picture describe the screen it shows: an
    // excluded window mapped just before the read is painted over too.
    handleEvents(trap, true);
    if (m_lost) {
        p.repair->dropPrefetched(trap);
        return {};
    }
    const QRegion changedNow = m_changedAll ? QRegion(m_area) : changed + m_changed;
    // Damage handled just now was drawn before the picture was read.
    *repaired = p.repair->repair(trap, frame, m_area, *p.stack, changedNow, painted || std::exchange(m_painted, false));
    return frame;
}

uint64_t X11CaptureSession::repairs() const
{
    return m_parts && m_parts->repair ? m_parts->repair->repairs() : 0;
}

} // namespace corvessa
