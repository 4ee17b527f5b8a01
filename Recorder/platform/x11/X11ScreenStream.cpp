#include "platform/x11/X11ScreenStream.h"

#include "platform/AudioCaptureStream.h"
#include "platform/ScreenDelivery.h"
#include "platform/core/FrameGrid.h"
#include "platform/core/HostClock.h"
#include "platform/core/NV12Converter.h"
#include "platform/core/PixelBufferPool.h"
#include "platform/core/RecorderLog.h"
#include "platform/core/SerialQueue.h"
#include "platform/ffmpeg/FrameScaler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureSession.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11SpareCaptureDisplay.h"

namespace corvessa {

namespace {

using Clock = std::chrono::steady_clock;

// While `queueDepth` frames wait on the output queue, or every reader still
// holds a picture being converted, look again this soon (nanoseconds).
constexpr int64_t kBusyRetry = 4000000;
// How long the first frame waits for a compositing manager that does not
// answer the session's request to paint (nanoseconds).
constexpr int64_t kManagerCatchUp = 500000000;



double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool isServerUnavailable(const RecorderError& error)
{
    return error.domain == ScreenCaptureErrorDomain && error.code == int(ScreenCaptureErrorCode::ServerUnavailable);
}

RecorderError serverLostError()
{
    return screenCaptureError(ScreenCaptureErrorCode::ServerUnavailable,
                              QStringLiteral("The connection to the X server was lost."));
}

} // namespace

X11ScreenStream::X11ScreenStream(QString displayName, X11ScreenSource::Layout layout,
                                 X11ScreenSource::Layout startLayout, ScreenFilter filter, ScreenStreamConfig config,
                                 SerialQueue* queue, ScreenStreamOutput output, std::shared_ptr<AudioInput> audioInput,
                                 std::shared_ptr<X11SpareCaptureDisplay> spare)
    : m_displayName(std::move(displayName)), m_startLayout(std::move(startLayout)), m_filter(std::move(filter)),
      m_queue(queue), m_audioInput(std::move(audioInput)), m_spare(std::move(spare)),
      m_shared(std::make_shared<Shared>(std::move(layout)))
{
    m_shared->delivery->queue = queue;
    m_shared->delivery->output = std::move(output);
    m_shared->control.lock()->config = std::move(config);
}

X11ScreenStream::~X11ScreenStream()
{
    stop();
}

std::optional<RecorderError> X11ScreenStream::start()
{
    ScreenStreamConfig config;
    bool running = false;
    bool stopped = false;
    {
        auto control = m_shared->control.lock();
        running = control->started;
        stopped = control->stopRequested;
        config = control->config;
    }
    if (auto error = ScreenSource::checkStart(running, stopped, config, m_queue))
        return error;
    if (!m_shared->wake.isValid()) {
        return screenCaptureError(ScreenCaptureErrorCode::StartFailed,
                                  QStringLiteral("The capture thread could not be set up."));
    }

    // The thread connects and reports; it makes frames only once the whole
    // start (the microphone too) has succeeded, so a refused start delivers nothing.
    std::promise<std::optional<RecorderError>> ready;
    std::future<std::optional<RecorderError>> result = ready.get_future();
    std::promise<bool> go;
    std::future<bool> goAhead = go.get_future();
    // `this` is used only until `ready` is set, while start() waits; from then
    // on the thread holds what it uses itself, and may outlive the stream.
    std::thread thread([this, shared = m_shared, config, ready = std::move(ready),
                        goAhead = std::move(goAhead)]() mutable {
        [&] {
            X11CaptureSession session(m_filter, config);
            std::optional<RecorderError> error =
                session.open(m_displayName, m_spare ? m_spare->take() : std::optional<X11CaptureDisplay>());
            if (!error) {
                shared->keepConnection(ConnectionNumber(session.display()));
                // On the session's connection, whose trap has gone: the layout sets its own.
                session.applyLayout(m_startLayout ? m_startLayout(session.display())
                                                  : std::vector<XRandRDisplayList::Output>{});
                error = session.lost();
            }
            const bool ok = !error;
            if (session.serverLost() || (error && isServerUnavailable(*error)))
                shared->serverGone.store(true);
            ready.set_value(std::move(error));
            if (!ok)
                return;
            // One trap for the stream's life: a trap may cost a round trip as it is
            // set and another as it goes, and nothing but this thread uses the connection.
            X11ErrorTrap trap(session.display());
            // While the caller goes on making the recording ready.
            session.prepare(trap);
            if (goAhead.get())
                run(*shared, session, config, trap);
        }();
        shared->markEnded();
    });
    std::optional<RecorderError> error = result.get();
    if (!error && config.captureMicrophone)
        error = startMicrophone(config);
    go.set_value(!error);
    if (error) {
        thread.join();
        stop(); // a microphone that did start goes too
        return error;
    }
    auto control = m_shared->control.lock();
    control->thread = std::move(thread);
    control->started = true;
    return std::nullopt;
}

std::optional<RecorderError> X11ScreenStream::startMicrophone(const ScreenStreamConfig& config)
{
    if (!m_audioInput) {
        return screenCaptureError(ScreenCaptureErrorCode::MicrophoneUnavailable,
                                  QStringLiteral("The microphone could not be started: there is no audio input."));
    }
    ScreenMicrophone adopted = m_shared->control.with([](Control& c) { return std::move(c.adopted); });
    auto started = ScreenDelivery::startMicrophone(m_shared->delivery, *m_audioInput, config, std::move(adopted));
    if (auto* error = std::get_if<RecorderError>(&started))
        return *error;
    m_shared->control.lock()->microphone = std::move(std::get<ScreenMicrophone>(started));
    return std::nullopt;
}

std::optional<RecorderError> X11ScreenStream::updateConfiguration(const ScreenStreamConfig& config)
{
    if (auto error = ScreenSource::checkConfiguration(config))
        return error;
    ScreenStreamConfig previous;
    bool started = false;
    {
        auto control = m_shared->control.lock();
        previous = control->config;
        control->config = config;
        control->configChanged = true;
        started = control->started && !control->stopRequested;
    }
    m_shared->wake.wake();
    if (!started || !ScreenDelivery::microphoneChanged(previous, config))
        return std::nullopt;
    releaseMicrophone().stop();
    return config.captureMicrophone ? startMicrophone(config) : std::nullopt;
}

ScreenMicrophone X11ScreenStream::releaseMicrophone()
{
    return m_shared->control.with([](Control& c) { return std::move(c.microphone); });
}

void X11ScreenStream::adoptMicrophone(ScreenMicrophone microphone)
{
    std::swap(m_shared->control.lock()->adopted, microphone);
    microphone.stop(); // one adopted before
}

void X11ScreenStream::stop()
{
    m_shared->delivery->stop();
    std::thread thread;
    ScreenMicrophone microphone;
    ScreenMicrophone adopted;
    {
        auto control = m_shared->control.lock();
        control->stopRequested = true;
        thread = std::move(control->thread);
        microphone = std::move(control->microphone);
        adopted = std::move(control->adopted);
    }
    m_shared->wake.wake();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (m_shared->waitEnded(kEndWaitMs)) {
            thread.join();
        } else {
            // Waiting for the server: behind another client's grab, or a reply
            // behind a flood of requests, which may take minutes. The
            // connection is cut, so that every wait on it ends at once.
            m_shared->cutConnection();
            if (m_shared->waitEnded(kCutWaitMs))
                thread.join();
            else
                leaveBehind(m_shared, std::move(thread));
        }
    }
    microphone.stop();
    adopted.stop();
    // For the next stream, now that this one no longer waits for the server
    // beside it; not for a server that went away or did not answer: the next
    // stream opens its own and says why, and nothing is left opening as the
    // program ends.
    if (m_spare && !m_shared->serverGone.load() && !m_shared->wasCut())
        m_spare->openAhead();
}

X11ScreenStream::Shared::Shared(X11ScreenSource::Layout l)
    : layout(std::move(l)), delivery(std::make_shared<ScreenDelivery>())
{
}

X11ScreenStream::Shared::~Shared()
{
    if (connection >= 0)
        ::close(connection);
}

void X11ScreenStream::Shared::keepConnection(int fd)
{
    std::lock_guard lock(mutex);
    connection = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void X11ScreenStream::Shared::cutConnection()
{
    std::lock_guard lock(mutex);
    if (connection < 0 || ended)
        return;
    cut.store(true);
    // Reads see the end of the stream, as when the server goes away: Xlib
    // reports the loss (X11ConnectionLoss) and the thread ends its work
    // without waiting for the server again. Writes are left alone: no SIGPIPE.
    ::shutdown(connection, SHUT_RD);
}

void X11ScreenStream::Shared::markEnded()
{
    std::lock_guard lock(mutex);
    ended = true;
    endedChanged.notify_all();
}

bool X11ScreenStream::Shared::waitEnded(int ms)
{
    std::unique_lock lock(mutex);
    return endedChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended; });
}

namespace {

// Capture threads a stop left behind, waited for a while as the program exits:
// their connection cut, they only need the CPU to end. Never destroyed: the
// exit handler uses it after the static objects go.
struct LeftBehind {
    std::mutex mutex;
    std::vector<std::shared_ptr<X11ScreenStream::Shared>> threads;
};

LeftBehind& leftBehind()
{
    static auto* l = new LeftBehind;
    return *l;
}

} // namespace

void X11ScreenStream::leaveBehind(std::shared_ptr<Shared> shared, std::thread thread)
{
    RecorderLog::write(QStringLiteral("[capture] the capture thread did not end within %1 ms of the stop "
                                      "(the X server did not answer): left to end on its own")
                           .arg(kEndWaitMs + kCutWaitMs));
    thread.detach();
    static const bool registered = (std::atexit(&X11ScreenStream::waitForLeftBehind), true);
    (void)registered;
    LeftBehind& l = leftBehind();
    std::lock_guard lock(l.mutex);
    std::erase_if(l.threads, [](const std::shared_ptr<Shared>& s) { return s->waitEnded(0); });
    l.threads.push_back(std::move(shared));
}

void X11ScreenStream::waitForLeftBehind()
{
    LeftBehind& l = leftBehind();
    std::lock_guard lock(l.mutex);
    const auto until = Clock::now() + std::chrono::milliseconds(kExitWaitMs);
    for (const auto& s : l.threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!s->waitEnded(int(std::max<int64_t>(0, left)))) {
            RecorderLog::write(QStringLiteral("[capture] a capture thread left behind was still running at exit"));
            return;
        }
    }
}

X11ScreenStream::Statistics X11ScreenStream::statistics() const
{
    return m_shared->stats.with([](const Statistics& s) { return s; });
}

// Scaling and conversion run beside the capture thread, so a read never waits
// for the conversion of the frame before and happens at its tick even when the
// CPU is busy: short-lived pictures are read while they are on screen. Each of
// the session's readers holds its picture until the conversion is done with it.
//
// A pooled buffer comes back holding the conversion of an earlier picture. When
// the picture keeps its size, only the rows changed since then are converted
// again: the rows each picture changed are kept for the last `kHistory` pictures.
struct X11ScreenStream::Converter {
    static constexpr size_t kHistory = 32;
    std::atomic<bool> holding[X11CaptureSession::kReaders] = {};
    FrameScaler scaler;                   // owned by `queue`
    std::shared_ptr<PixelBufferPool> pool; // owned by `queue`
    // Owned by `queue`: which picture each pooled buffer holds, and the rows each picture changed.
    std::unordered_map<const PixelBuffer*, uint64_t> holds;
    std::deque<std::pair<uint64_t, std::pair<int, int>>> changes;
    SerialQueue queue{"x11.capture.convert", SerialQueue::QoS::UserInteractive}; // last: goes first

    int freeReader() const
    {
        for (int i = 0; i < X11CaptureSession::kReaders; ++i)
            if (!holding[i].load())
                return i;
        return -1;
    }

    void noteChange(uint64_t serial, std::pair<int, int> rows)
    {
        changes.emplace_back(serial, rows);
        if (changes.size() > kHistory)
            changes.pop_front();
    }

    // The rows of picture `serial` that `buffer` does not hold yet: the changes
    // from the picture it holds (that one's own included, for damage reported
    // late) on. Nothing when that picture is not known.
    std::optional<std::pair<int, int>> rowsToConvert(const PixelBuffer* buffer, uint64_t serial) const
    {
        const auto held = holds.find(buffer);
        if (held == holds.end() || changes.empty() || changes.front().first > held->second)
            return std::nullopt;
        std::pair<int, int> rows{0, 0};
        for (const auto& [picture, changed] : changes) {
            if (picture < held->second || picture > serial || changed.first >= changed.second)
                continue;
            rows = rows.first < rows.second ? std::pair(std::min(rows.first, changed.first),
                                                        std::max(rows.second, changed.second))
                                            : changed;
        }
        return rows;
    }
};

void X11ScreenStream::convert(Shared& shared, Converter& c, const Read& read, const ScreenStreamConfig& config)
{
    const double cpuStart = threadCpuSeconds();
    const auto start = Clock::now();
    const X11PixelView& view = read.view;
    if (!c.pool || c.pool->width() != config.width || c.pool->height() != config.height ||
        c.pool->format() != config.pixelFormat) {
        c.pool = PixelBufferPool::create(config.width, config.height, config.pixelFormat,
                                         size_t(config.queueDepth) + 2 + X11CaptureSession::kReaders);
        c.holds.clear();
    }
    c.noteChange(read.serial, read.changedRows);
    const size_t allocated = c.pool->allocatedCount();
    PixelBufferRef buffer = c.pool->take();
    // A new buffer may sit where a freed one was: it holds nothing yet.
    const bool fresh = c.pool->allocatedCount() != allocated;
    const bool sameSize = !read.windowTarget && config.pixelFormat == PixelFormat::NV12VideoRange &&
                          view.width == config.width && view.height == config.height;
    const std::optional<std::pair<int, int>> rows =
        buffer && sameSize && !fresh ? c.rowsToConvert(buffer.get(), read.serial) : std::nullopt;
    bool made = false;
    if (rows) {
        const NV12Converter::Target to{buffer->baseAddress(0), ptrdiff_t(buffer->bytesPerRow(0)),
                                       buffer->baseAddress(1), ptrdiff_t(buffer->bytesPerRow(1))};
        if (rows->first < rows->second) {
            NV12Converter::convertBand(view.data, ptrdiff_t(view.bytesPerRow), view.width, view.height, to,
                                       rows->first, rows->second);
        }
        made = true;
    } else if (buffer) {
        // Every picture keeps its shape: a window that was resized, a display
        // that changed its mode, is letterboxed into the movie's size.
        const bool fill =
            !read.windowTarget && FrameScaler::sameShape(view.width, view.height, QSize(config.width, config.height));
        made = c.scaler.scale(view.data, view.width, view.height, view.bytesPerRow, *buffer,
                              fill ? FrameScaler::Fit::Stretch : FrameScaler::Fit::AspectFit);
    }
    c.holding[read.reader].store(false);
    if (buffer) {
        if (made && sameSize)
            c.holds[buffer.get()] = read.serial;
        else
            c.holds.erase(buffer.get());
        if (c.holds.size() > 4 * Converter::kHistory) // entries of buffers the pool let go
            c.holds.clear();
    }
    if (made) {
        if (sameSize)
            buffer->setAttachment(PixelAttachmentKey::KeptBySource, true, false);
        buffer->setAttachment(PixelAttachmentKey::PicturesLost, qulonglong(read.lost), false);
        buffer->setAttachment(PixelAttachmentKey::ServerRoundTrips, qulonglong(read.roundTrips), false);
        if (read.latestChange != INT64_MIN)
            buffer->setAttachment(PixelAttachmentKey::LatestChange, qlonglong(read.latestChange), false);
        ScreenDelivery::frame(shared.delivery, std::move(buffer), read.pts, config.minimumFrameInterval);
    }
    const double seconds = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpuStart;
    shared.stats.with([&](Statistics& s) {
        s.frames += made ? 1 : 0;
        s.convertSeconds += seconds;
        s.threadCpuSeconds += cpu;
    });
}

void X11ScreenStream::run(Shared& shared, X11CaptureSession& session, ScreenStreamConfig config, X11ErrorTrap& trap)
{
    session.setRunning();
    const int xfd = ConnectionNumber(session.display());
    // Goes before the session: conversions in flight read the session's readers.
    auto converter = std::make_unique<Converter>();
    FrameGrid grid(config.minimumFrameInterval);
    const int64_t managerDeadline = HostClock::nanoseconds() + kManagerCatchUp;
    double cpuCounted = threadCpuSeconds();
    uint64_t serial = 0;
    // When the screen's damage was last taken back: with each read, and once
    // a slot after a change told between reads, so that a change made after a
    // slot and taken in by a read the server answers late is told too.
    int64_t takenBack = INT64_MIN;
    // When the screen first changed after the last picture, while `changeOwed`.
    bool changeOwed = false;
    int64_t changedSince = 0;
    uint64_t roundTripsCounted = trap.roundTrips();
    int64_t latestChange = INT64_MIN; // of those the server told

    for (;;) {
        {
            auto control = shared.control.lock();
            if (control->stopRequested)
                break;
            if (control->configChanged) {
                control->configChanged = false;
                config = control->config;
                session.reconfigure(config);
                grid.setInterval(config.minimumFrameInterval); // a faster rate applies at once
            }
        }
        shared.wake.drain();

        if (session.layoutPending()) {
            // The layout's trap is the innermost while it reads.
            const uint64_t moves = session.areaMoves();
            session.applyLayout(shared.layout ? shared.layout(session.display()) : std::vector<XRandRDisplayList::Output>{});
            if (session.areaMoves() != moves)
                ScreenDelivery::moved(shared.delivery);
        }

        const int reader = converter->freeReader();
        const bool busy = shared.delivery->pending.load() >= config.queueDepth || reader < 0;
        Read read;
        read.reader = reader;
        read.windowTarget = session.isWindowTarget();
        double readSeconds = 0;
        uint64_t skipped = 0;
        // The events there are now, however many more a busy client sends meanwhile.
        session.handleEvents(trap, false);
        const std::vector<int64_t> changeTimes = session.takeChangeTimes();
        for (const int64_t at : changeTimes) {
            grid.changed(at);
            latestChange = std::max(latestChange, at);
        }
        const int64_t now = HostClock::nanoseconds();
        if (!changeTimes.empty() && takenBack < FrameGrid::slotAtOrBefore(now, config.minimumFrameInterval)) {
            session.takeDamageBack(trap);
            takenBack = now;
        }
        const bool held = session.awaitingManager() && now < managerDeadline; // not longer than the deadline
        const bool wanted =
            !session.lost() && !session.serverLost() && !session.layoutPending() && session.isDirty() && !held;
        if (wanted && !changeOwed) {
            changeOwed = true;
            changedSince = now;
        }
        const int64_t since = changeOwed ? changedSince : now;
        const int64_t due = grid.next(since);
        if (wanted && now >= due) {
            if (busy) {
                skipped = 1;
            } else {
                const FrameGrid::Slot slot = grid.take(now, since);
                changeOwed = false;
                if (serial == 0 && session.awaitingManager())
                    shared.stats.lock()->managerUnanswered = true;
                read.pts = MediaTime(slot.time, 1000000000);
                read.lost = slot.lost;
                read.view = session.frame(trap, reader);
                takenBack = now;
                grid.readUntil(HostClock::nanoseconds());
                read.lost += grid.tookIn(session.latestChangeShown());
                read.latestChange = std::max(latestChange, session.latestChangeShown());
                read.changedRows = session.changedRows();
                read.serial = ++serial;
                read.roundTrips = trap.roundTrips() - roundTripsCounted;
                roundTripsCounted = trap.roundTrips();
                // Changes the read took in came while it was made: from then
                // on the next picture is owed, and a slot missed is a picture lost.
                if (session.isDirty()) {
                    changeOwed = true;
                    changedSince = now;
                }
                readSeconds = double(HostClock::nanoseconds() - now) / 1e9;
            }
        }
        if (session.serverLost()) {
            shared.serverGone.store(true);
            ScreenDelivery::ended(shared.delivery, serverLostError());
            break;
        }
        if (session.lost()) {
            ScreenDelivery::ended(shared.delivery, *session.lost());
            break;
        }
        if (read.view) {
            converter->holding[reader].store(true);
            converter->queue.async([&shared, c = converter.get(), read, config] { convert(shared, *c, read, config); });
        }
        const double cpuNow = threadCpuSeconds();
        shared.stats.with([&](Statistics& s) {
            s.skippedBusy += skipped;
            s.readSeconds += readSeconds;
            s.repairs = session.repairs();
            s.roundTrips = trap.roundTrips();
            s.mostEventsWaiting = session.mostEventsWaiting();
            s.catchUps = session.catchUps();
            s.eventsHandled = session.eventsHandled();
            s.lost += read.lost;
            s.threadCpuSeconds += cpuNow - cpuCounted;
        });
        cpuCounted = cpuNow;
        // The trap's syncs and the reads put whatever the server had sent
        // meanwhile into the client's queues, where poll() cannot see it.
        if (session.layoutPending() || session.hasQueuedEvents())
            continue;

        // Sleep until the server says something, stop or a new configuration
        // wakes us, or the next frame is allowed.
        timespec timeout{};
        const timespec* timeoutPtr = nullptr;
        if (session.isDirty()) {
            const int64_t until = held ? std::max(due, managerDeadline) : due;
            const int64_t wait = busy ? kBusyRetry : std::max<int64_t>(0, until - HostClock::nanoseconds());
            timeout.tv_sec = time_t(wait / 1000000000);
            timeout.tv_nsec = long(wait % 1000000000);
            timeoutPtr = &timeout;
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {shared.wake.fd(), POLLIN, 0}};
        const int ready = ppoll(fds, 2, timeoutPtr, nullptr);
        bool serverGone = ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL));
        if (ready > 0 && !serverGone && (fds[0].revents & POLLIN)) {
            char byte = 0;
            serverGone = recv(xfd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0; // end of stream
        }
        if (serverGone || session.serverLost()) {
            shared.serverGone.store(true);
            ScreenDelivery::ended(shared.delivery, serverLostError());
            break;
        }
    }
}

} // namespace corvessa
