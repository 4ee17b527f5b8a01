/*
 * Polls the pointer service on its own queue and keeps bounded, time-ordered histories under the
 * lock `l`: samples (time, position, pressed state, cursor shape index) and edges where the
 * pressed state flips. Cursor images are added to a shape table only when first seen, looked up by
 * a key built from size, hot spot and a pixel hash, so sample indices stay valid. Readers on other
 * threads interpolate a sample at any time and turn the latest edge into a press animation value
 * between 0 and 1. setForceDown overrides the pointer's own button state, and the recorded
 * window's frame is refreshed every few ticks.
 */
#include "engine/compositor/MouseTrack.h"

#include "engine/compositor/PenBoard.h"
#include "platform/core/HostClock.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

namespace corvessa {

namespace {

// Press: ease-out over 80 ms. Release: 1 minus an ease-out-back over 220 ms.
constexpr double kPressSeconds = 0.08;
constexpr double kReleaseSeconds = 0.22;

// Shortest round-trip form, so equal sizes and hot spots always give equal key text.
QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Past `limit`, the `trim` oldest entries go at once rather than one per append; `trim` must not
// exceed the list's size.
template <typename T>
void appendBounded(std::vector<T>& list, T value, size_t limit, size_t trim)
{
    list.push_back(std::move(value));
    if (list.size() > limit)
        list.erase(list.begin(), list.begin() + ptrdiff_t(trim));
}

} // namespace

// Shared ownership is required: start's timer holds only a weak pointer taken from this object.
std::shared_ptr<MouseTrack> MouseTrack::create(std::shared_ptr<PointerService> pointer)
{
    return std::shared_ptr<MouseTrack>(new MouseTrack(std::move(pointer)));
}

// Without a given service, the current one is used.
MouseTrack::MouseTrack(std::shared_ptr<PointerService> pointer)
    : m_pointer(pointer ? std::move(pointer) : PointerService::current())
{
}

MouseTrack::~MouseTrack()
{
    stop();
}

// A second start while running changes nothing, not even the window id; without an id, the earlier
// one stays. The first firing is due at once.
void MouseTrack::start(std::optional<uint32_t> windowID)
{
    std::lock_guard lock(m_timerMutex);
    if (m_timer)
        return;
    if (windowID)
        m_windowID = *windowID;
    m_timer = m_queue.scheduleTimer(std::chrono::nanoseconds(0), interval, [weak = weak_from_this()] {
        if (const auto track = weak.lock())
            track->poll();
    }, std::chrono::milliseconds(1));
}

void MouseTrack::stop()
{
    WorkItemRef timer;
    {
        std::lock_guard lock(m_timerMutex);
        // Taken out under the mutex, so isRunning turns false at once and a second stop finds
        // nothing to cancel.
        timer = std::exchange(m_timer, nullptr);
    }
    if (!timer)
        return;
    timer->cancel();
    // A firing under way ends before this returns, unless it waits for a
    // display server that no longer answers (another client's grab): then it
    // is left to end on its own, holding the track alive, and the stop that
    // called this goes on.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // This task runs after a firing already under way, so its signal marks that firing's end.
    m_queue.async([done] { done->set_value(); });
    ended.wait_for(stopWait);
}

bool MouseTrack::isRunning() const
{
    std::lock_guard lock(m_timerMutex);
    return m_timer != nullptr;
}

void MouseTrack::poll()
{
    pollAt(HostClock::seconds());
}

// The time comes in as an argument so a fixed clock can drive it; forced is -1 when not forced,
// else 0 or 1. The shape and window updates run even when the pointer state is unknown.
void MouseTrack::pollAt(double now)
{
    ++m_tick;
    const std::optional<PointerState> pointer = m_pointer->state();
    const int forced = m_forceDown.load();
    const bool down = forced >= 0 ? forced == 1 : (pointer && pointer->primaryDown);
    // Spread over ticks: the cursor look every 160 ms, the window frame every 96 ms.
    if (m_tick % shapeEvery == 0)
        updateShape();
    if (const uint32_t window = m_windowID.load(); window && m_tick % windowEvery == 0)
        updateWindowFrame(window);
    if (!pointer)
        return; // nowhere to put the cursor

    std::lock_guard lock(l);
    // Edges are stored only on a change, so they alternate; the very first one may be an "up".
    if (m_edges.empty() || m_edges.back().down != down)
        appendBounded(m_edges, Edge{now, down}, edgeLimit, edgeTrim);
    const GlobalPoint p = pointer->location;
    // The first sample does not set lastActivity; only a move or button change against the one
    // before does.
    if (!m_samples.empty()) {
        const Sample& last = m_samples.back();
        // Exact comparison: GlobalPoint's == is fuzzy.
        if (last.p.x != p.x || last.p.y != p.y || last.down != down)
            m_lastActivity = now;
    }
    appendBounded(m_samples, Sample{now, p, down, m_curShape}, sampleLimit, sampleTrim);
}

void MouseTrack::updateShape()
{
    // While the pen draws, the cursor always comes from the theme.
    if (PenBoard::shared().active()) {
        m_curShape = -1;
        // Clearing the serial makes the cursor be examined again once the pen stops, even if its
        // serial has not changed.
        m_lastSerial.reset();
        return;
    }
    const std::optional<CursorImage> cursor = m_pointer->cursorImage();
    if (!cursor)
        return;
    if (m_lastSerial == cursor->serial)
        return;
    m_lastSerial = cursor->serial;
    // -1 means no custom shape: the plain arrow or an empty image.
    if (cursor->isPlainArrow() || cursor->image.isNull()) {
        m_curShape = -1;
        return;
    }
    const QString key = shapeKey(*cursor);
    std::lock_guard lock(l);
    const auto it = m_shapeKeys.find(key);
    if (it != m_shapeKeys.end()) {
        m_curShape = it->second;
        return;
    }
    m_shapes.push_back({cursor->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), cursor->size, cursor->hot});
    m_curShape = int(m_shapes.size()) - 1;
    m_shapeKeys.emplace(key, m_curShape);
}

// Gives text like "24x24@4,2#" followed by the hash in hex.
QString MouseTrack::shapeKey(const CursorImage& cursor)
{
    const QImage pixels = cursor.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const size_t hash = qHashBits(pixels.constBits(), size_t(pixels.sizeInBytes()));
    return shortest(cursor.size.width()) + QLatin1Char('x') + shortest(cursor.size.height()) + QLatin1Char('@') +
           shortest(cursor.hot.x()) + QLatin1Char(',') + shortest(cursor.hot.y()) + QLatin1Char('#') +
           QString::number(quint64(hash), 16);
}

void MouseTrack::updateWindowFrame(uint32_t id)
{
    // Asked outside the lock: it is a round trip to the server.
    const std::optional<QRectF> frame = m_pointer->windowFrame(id);
    if (!frame)
        return;
    std::lock_guard lock(l);
    m_windowFrame = frame;
}

void MouseTrack::setForceDown(std::optional<bool> down)
{
    m_forceDown = down ? int(*down) : -1;
}

std::optional<bool> MouseTrack::forceDown() const
{
    const int forced = m_forceDown.load();
    return forced >= 0 ? std::optional<bool>(forced == 1) : std::nullopt;
}

// Position is linear between neighbours; button and shape come from the earlier one. Example:
// x=100 at 1.00 s, x=110 at 1.02 s, t=1.01 gives f=0.5 and x=105. The 1 µs floor avoids dividing
// by zero for equal times.
std::optional<MouseTrack::Sample> MouseTrack::sample(double t) const
{
    std::lock_guard lock(l);
    if (m_samples.empty())
        return std::nullopt;
    const Sample& last = m_samples.back();
    if (std::isnan(t) || t >= last.t)
        return last;
    if (t < m_samples.front().t)
        return m_samples.front();
    // b: the first sample after t; a: the newest at or before it.
    const auto b = std::upper_bound(m_samples.begin(), m_samples.end(), t,
                                    [](double v, const Sample& s) { return v < s.t; });
    const Sample& a = *std::prev(b);
    const double f = (t - a.t) / std::max(b->t - a.t, 0.000001);
    return Sample{t, a.p + (b->p - a.p) * f, a.down, a.shape};
}

// Pressing rises as 1-(1-e/0.08)^3: 0.04 s after the edge gives 0.875. Release starts at 1 (u=0)
// and the cubic falls to 0 near u≈0.345 (about 76 ms); its negative tail is clipped to 0.
double MouseTrack::press(double t) const
{
    std::lock_guard lock(l);
    if (std::isnan(t))
        return 0;
    const auto after = std::upper_bound(m_edges.begin(), m_edges.end(), t,
                                        [](double v, const Edge& e) { return v < e.t; });
    if (after == m_edges.begin())
        return 0;
    const Edge& edge = *std::prev(after);
    const double elapsed = t - edge.t;
    if (edge.down) {
        const double r = 1 - std::min(elapsed / kPressSeconds, 1.0);
        return 1 - r * r * r;
    }
    // The first sample's "up" is no release: nothing was pressed before it.
    if (std::prev(after) == m_edges.begin())
        return 0;
    const double u = elapsed / kReleaseSeconds;
    if (u >= 1)
        return 0;
    const double v = u - 1;
    return std::max(0.0, -(2.9 * v * v * v + 1.9 * v * v));
}

// Index -1, the plain cursor, gives nothing.
std::optional<MouseTrack::Shape> MouseTrack::shape(int index) const
{
    std::lock_guard lock(l);
    if (index < 0 || size_t(index) >= m_shapes.size())
        return std::nullopt;
    return m_shapes[size_t(index)];
}

std::optional<QRectF> MouseTrack::windowFrame() const
{
    std::lock_guard lock(l);
    return m_windowFrame;
}

double MouseTrack::lastActivity() const
{
    std::lock_guard lock(l);
    return m_lastActivity;
}

std::vector<MouseTrack::Sample> MouseTrack::samples() const
{
    std::lock_guard lock(l);
    return m_samples;
}

std::vector<MouseTrack::Edge> MouseTrack::edges() const
{
    std::lock_guard lock(l);
    return m_edges;
}

size_t MouseTrack::shapeCount() const
{
    std::lock_guard lock(l);
    return m_shapes.size();
}

// 0 stands for no window.
std::optional<uint32_t> MouseTrack::windowID() const
{
    const uint32_t id = m_windowID.load();
    return id ? std::optional<uint32_t>(id) : std::nullopt;
}

} // namespace corvessa
