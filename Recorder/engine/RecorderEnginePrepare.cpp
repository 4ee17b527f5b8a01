// RecorderEngine: the capture's part of a start (the target found, the sizes, the stream),
// found at the start itself or made ready ahead of it, during the countdown and the start cue,
// so the first picture follows the start at once even where the X server answers late.

#include "engine/RecorderEngine.h"

#include "engine/compositor/CursorCompositor.h"
#include "engine/compositor/CursorStyle.h"
#include "engine/compositor/MouseTrack.h"
#include "platform/PointerService.h"
#include "platform/core/HostClock.h"
#include "platform/core/RecorderLog.h"

#include <cmath>
#include <thread>

namespace corvessa {

namespace {

// Whether a capture made for `made` serves `wanted`: the same stream, pictures, microphone and cursor.
bool serves(const RecorderEngine::Config& made, const RecorderEngine::Config& wanted)
{
    return made.target == wanted.target && made.fps == wanted.fps && made.windowSize == wanted.windowSize
        && made.maxShortSide == wanted.maxShortSide && made.focusCrisp == wanted.focusCrisp
        && made.focus == wanted.focus && made.microphoneID == wanted.microphoneID
        && made.microphoneMissing == wanted.microphoneMissing && made.cursorTheme == wanted.cursorTheme
        && made.cursorArt == wanted.cursorArt && made.cursorArrow == wanted.cursorArrow
        && made.cursorSize == wanted.cursorSize && made.shadowUp == wanted.shadowUp
        && made.shadowDown == wanted.shadowDown;
}

} // namespace

std::shared_ptr<ScreenSource> RecorderEngine::sourceOf(const Services& services)
{
    if (services.source)
        return services.source;
    // The process-wide source, kept for the stream's rebuilds. Asked off the
    // engine queue: finding it may reach the X server.
    std::shared_ptr<ScreenSource> source = ScreenSource::current();
    m_q->sync([&] {
        if (!m_services.source)
            m_services.source = source;
    });
    return source;
}

std::variant<RecorderEngine::Capture, RecorderError> RecorderEngine::findCapture(const Services& services,
                                                                                 const Config& given)
{
    Capture capture;
    capture.config = given;
    Config& config = capture.config;
    capture.found = config.target.resolve(services.source.get(), config.excludedWindows, config.windowSize,
                                          RecordingTarget::atStart());
    if (auto e = targetError(capture.found))
        return *e;
    const ScreenFilter& filter = capture.found.filter;
    capture.sizes = RecordingTarget::pixelSizes(capture.found.points, filter.pointPixelScale, config.maxShortSide);
    capture.crisp = config.focus && config.focusCrisp && capture.sizes.full != capture.sizes.output;
    const QSize captureSize = capture.crisp ? capture.sizes.full : capture.sizes.output;

    ScreenStreamConfig& sc = capture.sc;
    sc.width = captureSize.width();
    sc.height = captureSize.height();
    sc.pixelFormat = PixelFormat::NV12VideoRange;
    if (config.target.kind == Target::Kind::area)
        sc.sourceRect = config.target.rect;
    sc.minimumFrameInterval = MediaTime(1, config.fps);
    sc.queueDepth = 5;
    sc.showsCursor = false; // the compositor draws its own

    // Microphone: said once the recording starts.
    if (config.microphoneID) {
        if (!services.micAccess || services.micAccess()) {
            sc.captureMicrophone = true;
            sc.microphoneDeviceId = *config.microphoneID;
            if (config.microphoneMissing)
                capture.lines.push_back(Line::micAwaited());
        } else {
            config.microphoneID.reset();
            capture.lines.push_back(Line::noMicPermission());
        }
    } else if (config.microphoneMissing) {
        capture.lines.push_back(Line::micDead());
    }

    m_q->sync([&] {
        m_filter = filter;
        m_scConfig = sc;
        m_outputSize = capture.sizes.output;
        m_frameInterval = MediaTime(1, config.fps);
        m_streamAllowed = true;
    });
    return capture;
}

void RecorderEngine::makeCursor(Capture& capture, const Services& services)
{
    const Config& config = capture.config;
    // On a busy machine their making (a thread, the cursor's art) takes tenths of a second to seconds.
    capture.track = MouseTrack::create(services.pointer ? services.pointer : PointerService::current());
    capture.track->start(config.target.kind == Target::Kind::window ? std::optional<uint32_t>(config.target.windowID)
                                                                    : std::nullopt);
    const RecordingTarget::Found& found = capture.found;
    CursorCompositor::Region region;
    if (config.target.kind == Target::Kind::display)
        region = CursorCompositor::Region::display(found.displayFrame.value_or(GlobalRect()));
    else if (config.target.kind == Target::Kind::area)
        region = CursorCompositor::Region::area(found.displayFrame.value_or(GlobalRect()), config.target.rect);
    else
        region = CursorCompositor::Region::window();
    capture.cursor = std::make_shared<CursorCompositor>(capture.track, region, config.cursorSize, capture.sizes.output,
                                                        config.cursorTheme != CursorTheme::hidden, capture.crisp,
                                                        config.focus, found.primaryHeight);
    capture.cursor->setNativeSystemAppearance(config.cursorTheme == CursorTheme::system && config.cursorArrow == 0
                                              && std::abs(config.cursorSize - 1.0) <= 0.01);
    capture.cursor->setShadow(config.shadowUp, config.shadowDown);
    capture.cursor->setLook(CursorStyle::look(config.cursorTheme, config.cursorArt, config.cursorArrow));
}

void RecorderEngine::prepare(const Config& given, const std::function<bool()>& wanted)
{
    std::lock_guard startLock(m_startLock);
    dropPrepared();
    if (wanted && !wanted())
        return;
    const double began = HostClock::seconds();
    bool busy = false;
    uint64_t recording = 0;
    Services services;
    m_q->sync([&] {
        busy = m_state != State::idle || m_starting;
        if (busy)
            return;
        resetRecordingState();
        m_config = given;
        // Until the start, what a failed start leaves is cleaned up the same way.
        m_starting = m_startPending = true;
        recording = m_recording;
        services = m_services;
    });
    if (busy)
        return;
    services.source = sourceOf(services);
    auto opened = findCapture(services, given);
    if (auto* capture = std::get_if<Capture>(&opened)) {
        // The cursor's making beside the stream's start, which waits for the
        // server: one after the other, a busy machine made them seconds.
        // The thread writes only the cursor's part of the capture.
        std::thread cursor([&] { makeCursor(*capture, services); });
        const std::optional<RecorderError> failed =
            startStream(recording, services.source, capture->found.filter, capture->sc);
        cursor.join();
        if (failed)
            opened = *failed;
    }
    StreamHandle stream;
    m_q->sync([&] {
        m_starting = false;
        if (auto* capture = std::get_if<Capture>(&opened); capture && recording == m_recording) {
            capture->running = true;
            m_prepared = std::move(*capture);
            return;
        }
        // The start finds the fault again and tells it.
        stream = std::exchange(m_stream, {});
        m_streamAllowed = m_startPending = false;
    });
    if (stream.stream)
        m_control->sync([&] { stream.stream->stop(); });
    if (!stream.stream && std::holds_alternative<Capture>(opened))
        RecorderLog::write(QStringLiteral("[recording] the capture is ready ahead of the start (%1 s)")
                               .arg(HostClock::seconds() - began, 0, 'f', 2));
}

void RecorderEngine::cancelPrepared()
{
    std::lock_guard startLock(m_startLock);
    dropPrepared();
}

std::optional<RecorderEngine::Capture> RecorderEngine::takePrepared(const Config& config)
{
    std::optional<Capture> capture;
    m_q->sync([&] {
        if (m_prepared && m_state == State::idle && serves(m_prepared->config, config))
            capture = std::exchange(m_prepared, std::nullopt);
    });
    if (!capture)
        dropPrepared();
    return capture;
}

void RecorderEngine::dropPrepared()
{
    StreamHandle stream;
    std::optional<Capture> prepared; // its cursor's track is stopped off the engine queue
    m_q->sync([&] {
        if (!m_prepared)
            return;
        prepared = std::exchange(m_prepared, std::nullopt);
        stream = std::exchange(m_stream, {});
        m_streamAllowed = m_startPending = false;
        m_lastPixelBuffer.reset();
        m_startPicture.reset();
        m_setupPicture.reset();
    });
    if (stream.stream)
        m_control->sync([&] { stream.stream->stop(); });
}

} // namespace corvessa
