#include "platform/x11/X11ScreenSource.h"

#include "platform/x11/X11ScreenStream.h"
#include "platform/x11/X11WindowList.h"

// X11 last: its macros (None, Bool, Status, Success) clash with names in Qt.
#include "platform/x11/X11Handles.h"
#include "platform/x11/X11SpareCaptureDisplay.h"

namespace corvessa {

namespace {

// The display holding most of a rectangle of root pixels; 0 when it lies on none.
uint32_t displayFor(const QRectF& pixels, const std::vector<XRandRDisplayList::Output>& outputs)
{
    uint32_t best = 0;
    double bestArea = 0;
    for (const auto& o : outputs) {
        const QRectF r = (o.pixels.isEmpty() ? o.frame : o.pixels).intersected(pixels);
        const double area = r.width() * r.height();
        if (area > bestArea) {
            bestArea = area;
            best = DisplayInfo::idForName(o.name);
        }
    }
    return best;
}

RecorderError serverUnavailableError()
{
    return screenCaptureError(ScreenCaptureErrorCode::ServerUnavailable,
                              QStringLiteral("Can't connect to the X display."));
}

} // namespace

// content()'s connection and the lock that lets one caller at a time use it.
struct X11ScreenSource::Connection {
    explicit Connection(const QString& displayName) : layout(std::make_shared<XRandRDisplayList>(displayName)) {}

    std::mutex mutex;
    X11DisplayPtr display; // null until the first call, and after the server went away
    // Read on `display`, kept until the server tells of a change; shared with
    // the streams, which start from it.
    const std::shared_ptr<XRandRDisplayList> layout;

    // Opened unless it is; null when the display cannot be opened. Under the lock.
    Display* open(const QString& name)
    {
        if (!display)
            display = openX11Display(name);
        return display.get();
    }
};

X11ScreenSource::X11ScreenSource(QString displayName)
    : m_displayName(std::move(displayName))
    , m_connection(std::make_unique<Connection>(m_displayName))
    , m_spare(std::make_shared<X11SpareCaptureDisplay>(m_displayName))
    , m_streamLayoutReads(std::make_shared<std::atomic<int>>(0))
{
}

X11ScreenSource::~X11ScreenSource() = default;

bool X11ScreenSource::connect()
{
    std::lock_guard lock(m_connection->mutex);
    Display* dpy = m_connection->open(m_displayName);
    if (!dpy)
        return false;
    outputsOn(dpy); // read now, and its changes heard of from now on
    m_spare->openAhead();
    return true;
}

void X11ScreenSource::setLayout(Layout layout)
{
    std::lock_guard lock(m_mutex);
    m_layout = std::move(layout);
}

void X11ScreenSource::setAudioInputProvider(AudioInputProvider provider)
{
    std::lock_guard lock(m_mutex);
    m_audioInputProvider = std::move(provider);
}

void X11ScreenSource::setAudioInput(std::shared_ptr<AudioInput> input)
{
    std::lock_guard lock(m_mutex);
    m_audioInput = std::move(input);
}

X11ScreenSource::Layout X11ScreenSource::layout() const
{
    std::lock_guard lock(m_mutex);
    if (m_layout)
        return m_layout;
    return [reads = m_streamLayoutReads](_XDisplay* display) {
        ++*reads;
        return XRandRDisplayList::outputs(display);
    };
}

int X11ScreenSource::layoutReads() const
{
    return m_connection->layout->serverReads() + m_streamLayoutReads->load();
}

X11ScreenSource::Layout X11ScreenSource::startLayout() const
{
    std::lock_guard lock(m_mutex);
    if (m_layout)
        return m_layout;
    // The layout the target was just found in, unless the server told of a
    // change since: read again, its ten or so waits were most of a stream's
    // start beside a busy client. A change told to the stream's connection
    // from its opening on has the stream read it again.
    return [kept = m_connection->layout](_XDisplay* display) { return kept->keptOutputs(display); };
}

std::vector<XRandRDisplayList::Output> X11ScreenSource::outputsOn(_XDisplay* display) const
{
    Layout given;
    {
        std::lock_guard lock(m_mutex);
        given = m_layout;
    }
    return given ? given(display) : m_connection->layout->keptOutputs(display);
}

bool X11ScreenSource::layoutChanged()
{
    std::lock_guard lock(m_mutex);
    if (!m_changes)
        m_changes = std::make_unique<XRandRChangeWatch>(m_displayName);
    return m_changes->changed();
}

std::optional<ShareableContent> X11ScreenSource::content(RecorderError* error)
{
    return read(error, true);
}

std::optional<ShareableContent> X11ScreenSource::displayContent(RecorderError* error)
{
    return read(error, false);
}

std::optional<ShareableContent> X11ScreenSource::read(RecorderError* error, bool withWindows)
{
    std::lock_guard lock(m_connection->mutex);
    Display* dpy = m_connection->open(m_displayName);
    if (!dpy) {
        if (error)
            *error = serverUnavailableError();
        return std::nullopt;
    }
    // Events nobody asked for still come (a keyboard mapping's notice goes to
    // every client): dropped, so that none pile up between calls.
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
    }

    const std::vector<XRandRDisplayList::Output> outputs = outputsOn(dpy);
    ShareableContent content;
    content.displays = XRandRDisplayList::fromOutputs(outputs);
    const ScreenCoordinates coords =
        outputs.empty() ? ScreenCoordinates(QRectF(0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                                                   DisplayHeight(dpy, DefaultScreen(dpy))))
                        : XRandRDisplayList::coordinates(outputs);

    std::vector<X11WindowFacts::Facts> windows;
    if (withWindows)
        windows = X11WindowList::read(dpy, DefaultRootWindow(dpy), nullptr);
    for (X11WindowFacts::Facts& f : windows) {
        WindowInfo info;
        info.id = uint32_t(f.client);
        info.ownerPid = f.ownerPid;
        info.title = std::move(f.title);
        info.appName = std::move(f.appName);
        info.layer = f.layer;
        info.alpha = f.alpha;
        info.frame = coords.toWindowServer(coords.pointsFromPixels(QRectF(f.pixels)));
        info.onScreen = f.onScreen;
        info.displayId = displayFor(QRectF(f.pixels), outputs);
        content.windows.push_back(std::move(info));
    }
    if (connectionBroken(dpy)) {
        // The server went away while it was asked: what was read is not the
        // screen. The next call opens a connection anew.
        m_connection->display.reset();
        if (error)
            *error = serverUnavailableError();
        return std::nullopt;
    }
    return content;
}

std::unique_ptr<ScreenStream> X11ScreenSource::makeStream(const ScreenFilter& filter, const ScreenStreamConfig& config,
                                                          SerialQueue* queue, ScreenStreamOutput output)
{
    std::shared_ptr<AudioInput> input;
    AudioInputProvider provider;
    {
        std::lock_guard lock(m_mutex);
        input = m_audioInput;
        provider = m_audioInputProvider;
    }
    if (!input && provider)
        input = provider();
    return std::make_unique<X11ScreenStream>(m_displayName, layout(), startLayout(), filter, config, queue,
                                             std::move(output), std::move(input), m_spare);
}

} // namespace corvessa
