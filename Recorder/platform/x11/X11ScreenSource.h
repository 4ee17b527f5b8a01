#pragma once

#include "platform/ScreenSource.h"
#include "platform/x11/XRandRChangeWatch.h"
#include "platform/x11/XRandRDisplayList.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

class AudioInput;
class X11SpareCaptureDisplay;

// The screen-capture service of an X server: displays from RandR, windows from
// the window manager's stacking list (or, without a window manager, the root's
// mapped children), and X11ScreenStream for capture. content() asks on one
// connection kept from call to call (opening one waits several times for the
// server, each a turn behind a busy client), one caller at a time; each
// stream has its own, opened ahead for it (X11SpareCaptureDisplay). The
// source may be used from any thread; without a server, content() reports an
// error and streams fail to start.
class X11ScreenSource : public ScreenSource {
public:
    // The display layout as the X server's RandR outputs give it, read on a
    // connection the caller has open (a stream's own: opening another waits
    // several times for a busy server), on the thread that owns it.
    using Layout = std::function<std::vector<XRandRDisplayList::Output>(_XDisplay*)>;

    // displayName: the X display, e.g. ":1"; empty means $DISPLAY.
    explicit X11ScreenSource(QString displayName = {});
    ~X11ScreenSource() override;

    std::optional<ShareableContent> content(RecorderError* error = nullptr) override;
    // No wait for the server where the layout is kept.
    std::optional<ShareableContent> displayContent(RecorderError* error = nullptr) override;
    // RandR's notices, heard on a connection of its own from the first call on.
    bool layoutChanged() override;
    std::unique_ptr<ScreenStream> makeStream(const ScreenFilter& filter, const ScreenStreamConfig& config,
                                             SerialQueue* queue, ScreenStreamOutput output) override;

    // Replaces where the layout comes from (tests use it to unplug a display the
    // server cannot lose); the default reads RandR.
    void setLayout(Layout layout);

    // Where streams take the microphone from. Without one, `provider` is asked
    // each time a stream is made (the loader gives the process-wide service).
    void setAudioInput(std::shared_ptr<AudioInput> input);
    using AudioInputProvider = std::function<std::shared_ptr<AudioInput>()>;
    void setAudioInputProvider(AudioInputProvider provider);

    // Opens the connection content() asks on, unless it is open, and reads the
    // layout, which content() then reads again only when the server tells of
    // a change; whether the X display could be opened. Asked first when the
    // program asks whether there is a server at all, so the first recording
    // finds both ready, and the first stream's connection being opened.
    bool connect();

    // How often the layout was read from the server, by content() and the
    // streams: each read waits about ten times (tests).
    int layoutReads() const;

private:
    struct Connection;

    std::optional<ShareableContent> read(RecorderError* error, bool withWindows);
    // Where a stream's layout comes from as it runs, and as it starts.
    Layout layout() const;
    Layout startLayout() const;
    // The layout read on `display`, the connection already open, unless one was set.
    std::vector<XRandRDisplayList::Output> outputsOn(_XDisplay* display) const;

    const QString m_displayName;
    mutable std::mutex m_mutex;
    Layout m_layout;
    std::shared_ptr<AudioInput> m_audioInput;
    std::unique_ptr<XRandRChangeWatch> m_changes; // made at the first layoutChanged()
    AudioInputProvider m_audioInputProvider;
    const std::unique_ptr<Connection> m_connection; // content()'s, opened by connect() or its first call
    const std::shared_ptr<X11SpareCaptureDisplay> m_spare; // the next stream's connection
    const std::shared_ptr<std::atomic<int>> m_streamLayoutReads; // the streams' own reads, on their threads
};

} // namespace corvessa
