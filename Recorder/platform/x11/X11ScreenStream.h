#pragma once

#include "platform/ScreenSource.h"
#include "platform/core/Guarded.h"
#include "platform/core/WakeFd.h"
#include "platform/x11/X11PixelView.h"
#include "platform/x11/X11ScreenSource.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace corvessa {

class AudioCaptureStream;
class AudioInput;
class X11CaptureSession;
class X11ErrorTrap;
class X11SpareCaptureDisplay;
struct ScreenDelivery;

// A capture stream on an X server, running on a thread and a connection of its
// own. The top-level windows are redirected with XComposite, so every window
// keeps its whole picture in a pixmap of its own:
// - a display or an area is read from the screen as shown, and wherever a
//   window on the exclusion lists lies, the picture is rebuilt from the root
//   background and the pixmaps of the other windows in stacking order, so the
//   excluded windows never appear, not even the parts of them on top;
// - a window is read from its own pixmap, so windows covering it do not matter.
// XDamage tells when something changed: a frame is made only then (and once at
// start), on a grid of slots the minimum frame interval apart (FrameGrid), each
// stamped with its slot's host-clock time. The damage comes with its
// rectangles and is taken back once per picture, and each pass handles only
// the events already there, so a picture costs a few round trips however hard
// another client keeps the server busy. Pixels are read with XShm on the capture thread;
// a converter queue beside it scales and converts them with libswscale into
// pooled buffers and hands them to the output queue, letterboxed when their
// shape is not the movie's. A display is followed by its RandR output wherever
// the layout puts it (an area with it, told by onMoved); while the output is
// not wholly on the root yet, no frame is made. A display that RandR no longer
// lists, a window that is destroyed or a server that goes away ends the stream
// with onStop. The microphone, when asked for, is a PulseAudio capture stream whose
// buffers go to the same queue; its failure while running does not stop the
// screen (the engine notices the silence). Callable from any thread; the
// capture thread owns everything on the server (X11CaptureSession), the
// converter queue its scaler and buffer pool.
class X11ScreenStream : public ScreenStream {
public:
    // `layout`: read as the server tells of a change; `startLayout`: the
    // layout the stream starts from, which may be one kept.
    // `audioInput`: where the microphone comes from; without one the microphone cannot start.
    // `spare`: where a connection opened ahead is taken from; without one the stream opens its own.
    X11ScreenStream(QString displayName, X11ScreenSource::Layout layout, X11ScreenSource::Layout startLayout,
                    ScreenFilter filter, ScreenStreamConfig config, SerialQueue* queue, ScreenStreamOutput output,
                    std::shared_ptr<AudioInput> audioInput = nullptr,
                    std::shared_ptr<X11SpareCaptureDisplay> spare = nullptr);
    ~X11ScreenStream() override;

    std::optional<RecorderError> start() override;
    std::optional<RecorderError> updateConfiguration(const ScreenStreamConfig& config) override;
    void stop() override;
    ScreenMicrophone releaseMicrophone() override;
    void adoptMicrophone(ScreenMicrophone microphone) override;

    // What the capture thread has done so far, for benchmarks and tests.
    struct Statistics {
        uint64_t frames = 0;        // handed to the output queue
        uint64_t skippedBusy = 0;   // frames put off because `queueDepth` frames were still waiting
        uint64_t repairs = 0;       // frames in which excluded windows were painted over
        uint64_t roundTrips = 0;    // times the capture thread waited for the X server
        uint64_t lost = 0;          // slots that passed without a picture while the screen changed
        int mostEventsWaiting = 0;  // X11CaptureSession::mostEventsWaiting()
        uint64_t catchUps = 0;      // X11CaptureSession::catchUps()
        uint64_t eventsHandled = 0; // X11CaptureSession::eventsHandled()
        double readSeconds = 0;     // reading pixels from the server (wall clock)
        double convertSeconds = 0;  // scaling and conversion (wall clock)
        double threadCpuSeconds = 0; // CPU time of the capture thread and its converter
        // The first frame was read without the compositing manager's paint
        // the session asked for: it did not come within kManagerCatchUp.
        bool managerUnanswered = false;
    };
    Statistics statistics() const;

    // How long stop() waits for the capture thread to end by itself; then its
    // connection is cut, so that a wait for a server that does not answer (a
    // grab held by another client, a reply behind a flood) ends at once, and
    // it gets kCutWaitMs more before it is left behind to end on its own.
    static constexpr int kEndWaitMs = 1000;
    static constexpr int kCutWaitMs = 500;
    // As the program exits: how long capture threads left behind are waited for.
    static constexpr int kExitWaitMs = 3000;

    // What the capture thread holds: shared with the stream, so that a thread
    // left behind by stop() keeps what it uses after the stream is gone.
    struct Shared;

private:
    // What the caller's threads and the capture thread share.
    struct Control {
        ScreenStreamConfig config;
        bool configChanged = false;
        bool stopRequested = false;
        bool started = false;
        std::thread thread;
        ScreenMicrophone microphone;
        ScreenMicrophone adopted; // until start() takes it over
    };

    struct Converter;
    static void run(Shared& shared, X11CaptureSession& session, ScreenStreamConfig config, X11ErrorTrap& trap);
    // What the capture thread read for one frame.
    struct Read {
        int reader = 0;
        X11PixelView view;
        MediaTime pts;
        uint64_t serial = 0;            // counts the pictures read
        std::pair<int, int> changedRows; // X11CaptureSession::changedRows()
        bool windowTarget = false;
        uint64_t lost = 0;       // slots before this one that had no picture
        uint64_t roundTrips = 0; // waits for the server since the picture before, this read's included
        int64_t latestChange = INT64_MIN; // host ns of the latest change it shows; INT64_MIN: none known
    };
    // On the converter's queue: scales and hands over the picture the read's reader holds, then frees the reader.
    static void convert(Shared& shared, Converter& c, const Read& read, const ScreenStreamConfig& config);
    // The thread did not end in time: it goes on alone, and the program's exit waits for it a while.
    static void leaveBehind(std::shared_ptr<Shared> shared, std::thread thread);
    static void waitForLeftBehind();
    std::optional<RecorderError> startMicrophone(const ScreenStreamConfig& config);

    const QString m_displayName;
    const X11ScreenSource::Layout m_startLayout;
    const ScreenFilter m_filter;
    SerialQueue* const m_queue;
    const std::shared_ptr<AudioInput> m_audioInput;
    const std::shared_ptr<X11SpareCaptureDisplay> m_spare;
    const std::shared_ptr<Shared> m_shared;
};

struct X11ScreenStream::Shared {
    explicit Shared(X11ScreenSource::Layout l);
    ~Shared();

    const X11ScreenSource::Layout layout;
    const std::shared_ptr<ScreenDelivery> delivery;
    const WakeFd wake; // ends the capture thread's poll: stop or a new configuration
    std::atomic<bool> serverGone{false}; // set by the capture thread once the server went away
    Guarded<Control> control;
    Guarded<Statistics> stats;

    // The capture thread's connection, for the stop to cut: a duplicate of
    // its socket, so that the number never names another file.
    void keepConnection(int fd);
    void cutConnection();
    bool wasCut() const { return cut.load(); }
    // Called by the capture thread as its last deed.
    void markEnded();
    bool waitEnded(int ms);

private:
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;  // guarded by mutex
    int connection = -1; // guarded by mutex
    std::atomic<bool> cut{false};
};

} // namespace corvessa
