/*
 * Simulates screen capture around a shared Hub. The Hub holds the displays, windows, injected
 * errors, audio input and list of live streams under one guarded lock, plus atomic flags for
 * pausing and delays. makeStream gives each SyntheticScreenStream callbacks that reach the Hub
 * through a weak pointer, so a stream that outlives the source falls back to defaults rather than
 * keeping the Hub alive. Streams are registered on creation and remove themselves when destroyed.
 * Removals and interruptStreams walk that list under the lock and interrupt the streams that
 * match.
 */
#include "platform/synthetic/SyntheticScreenSource.h"

#include "platform/core/Guarded.h"
#include "platform/synthetic/SyntheticAudioInput.h"
#include "platform/synthetic/SyntheticDisplayList.h"
#include "platform/synthetic/SyntheticScreenStream.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>

namespace corvessa {

// Shared with the streams, which may outlive the source. Any thread.
struct SyntheticScreenSource::Hub {
    // Read and written only through the Guarded lock.
    struct State {
        std::vector<DisplayInfo> displays;
        std::vector<WindowInfo> windows;
        std::optional<RecorderError> contentError;
        std::optional<RecorderError> startError;
        std::shared_ptr<AudioInput> audio = std::make_shared<SyntheticAudioInput>();
        std::vector<SyntheticScreenStream*> streams; // alive; each removes itself when destroyed
    };
    Guarded<State> state;
    // Streams poll these flags through their callbacks without taking the lock.
    std::atomic<bool> paused{false};
    std::atomic<bool> layoutChanged{false};
    std::atomic<int64_t> firstFrameDelayNs{0};
    std::atomic<int64_t> startDelayNs{0};

    // A start error set by the test wins over a missing target. Display filters look up displayId
    // and any other kind looks up windowId.
    std::optional<RecorderError> startCheck(const ScreenFilter& filter) const
    {
        auto s = state.lock();
        if (s->startError)
            return s->startError;
        if (filter.kind == ScreenFilter::Kind::Display) {
            const bool found = std::any_of(s->displays.begin(), s->displays.end(),
                                           [&](const DisplayInfo& d) { return d.id == filter.displayId; });
            if (!found)
                return displayMissingError();
        } else {
            const bool found = std::any_of(s->windows.begin(), s->windows.end(),
                                           [&](const WindowInfo& w) { return w.id == filter.windowId; });
            if (!found)
                return windowMissingError();
        }
        return std::nullopt;
    }
};

SyntheticScreenSource::SyntheticScreenSource()
    : SyntheticScreenSource(SyntheticDisplayList::defaultDisplays(), {})
{
}

SyntheticScreenSource::SyntheticScreenSource(std::vector<DisplayInfo> displays, std::vector<WindowInfo> windows)
    : m_hub(std::make_shared<Hub>())
{
    // The lock is held to the end of the constructor body.
    auto state = m_hub->state.lock();
    state->displays = std::move(displays);
    state->windows = std::move(windows);
}

SyntheticScreenSource::~SyntheticScreenSource() = default;

std::optional<ShareableContent> SyntheticScreenSource::content(RecorderError* error)
{
    auto state = m_hub->state.lock();
    if (state->contentError) {
        if (error)
            *error = *state->contentError;
        return std::nullopt;
    }
    return ShareableContent{state->displays, state->windows};
}

std::unique_ptr<ScreenStream> SyntheticScreenSource::makeStream(const ScreenFilter& filter,
                                                                const ScreenStreamConfig& config, SerialQueue* queue,
                                                                ScreenStreamOutput output)
{
    std::weak_ptr<Hub> weak = m_hub;
    SyntheticScreenStream::Environment env;
    env.startCheck = [weak](const ScreenFilter& f) -> std::optional<RecorderError> {
        if (auto hub = weak.lock()) {
            // The delay is slept before startCheck takes the lock, so a slow start does not block
            // other callers.
            std::this_thread::sleep_for(std::chrono::nanoseconds(hub->startDelayNs.load()));
            return hub->startCheck(f);
        }
        // With the Hub gone, start fails as ServerUnavailable.
        return screenCaptureError(ScreenCaptureErrorCode::ServerUnavailable,
                                  QStringLiteral("The screen source is gone."));
    };
    env.paused = [weak] {
        auto hub = weak.lock();
        // Without a Hub, streams see delivery as not paused and get no first-frame delay.
        return hub && hub->paused.load();
    };
    env.firstFrameDelayNs = [weak]() -> int64_t {
        auto hub = weak.lock();
        return hub ? hub->firstFrameDelayNs.load() : 0;
    };
    // The input is read once here, so setAudioInput only affects streams made afterwards.
    env.audio = audioInput();
    env.destroyed = [weak](SyntheticScreenStream* stream) {
        if (auto hub = weak.lock())
            std::erase(hub->state.lock()->streams, stream);
    };
    auto stream = std::make_unique<SyntheticScreenStream>(filter, config, queue, std::move(output), std::move(env));
    // From here on, interruptWhere and the counters see this stream.
    m_hub->state.lock()->streams.push_back(stream.get());
    return stream;
}

void SyntheticScreenSource::setDisplays(std::vector<DisplayInfo> displays)
{
    m_hub->state.lock()->displays = std::move(displays);
    // The flag is set even when the new list equals the old one; setWindows never sets it.
    m_hub->layoutChanged = true;
}

bool SyntheticScreenSource::layoutChanged()
{
    // exchange clears the flag, so two calls in a row return true and then false.
    return m_hub->layoutChanged.exchange(false);
}

void SyntheticScreenSource::setWindows(std::vector<WindowInfo> windows)
{
    m_hub->state.lock()->windows = std::move(windows);
}

template <typename Pick>
void SyntheticScreenSource::interruptWhere(Pick pick, const RecorderError& error)
{
    // Under the hub's lock, so that no stream is destroyed meanwhile.
    auto state = m_hub->state.lock();
    for (SyntheticScreenStream* stream : state->streams) {
        if (pick(stream->filter()))
            stream->interrupt(error);
    }
}

void SyntheticScreenSource::removeDisplay(uint32_t id)
{
    // This statement's lock is released at its end, before interruptWhere takes it again.
    std::erase_if(m_hub->state.lock()->displays, [&](const DisplayInfo& d) { return d.id == id; });
    m_hub->layoutChanged = true;
    // Only Display-kind streams on this id are interrupted; window streams keep running.
    interruptWhere([id](const ScreenFilter& f) { return f.kind == ScreenFilter::Kind::Display && f.displayId == id; },
                   displayLostError());
}

void SyntheticScreenSource::removeWindow(uint32_t id)
{
    std::erase_if(m_hub->state.lock()->windows, [&](const WindowInfo& w) { return w.id == id; });
    // Removing a window leaves layoutChanged untouched.
    interruptWhere([id](const ScreenFilter& f) { return f.kind == ScreenFilter::Kind::Window && f.windowId == id; },
                   windowLostError());
}

void SyntheticScreenSource::setContentError(std::optional<RecorderError> error)
{
    m_hub->state.lock()->contentError = std::move(error);
}

void SyntheticScreenSource::setStartError(std::optional<RecorderError> error)
{
    m_hub->state.lock()->startError = std::move(error);
}

void SyntheticScreenSource::interruptStreams(const RecorderError& error)
{
    interruptWhere([](const ScreenFilter&) { return true; }, error);
}

void SyntheticScreenSource::setDeliveryPaused(bool paused)
{
    m_hub->paused.store(paused);
}

void SyntheticScreenSource::setStartDelay(double seconds)
{
    // Stored as nanoseconds, so 0.25 becomes 250000000; it is read again on every startCheck call.
    m_hub->startDelayNs.store(int64_t(seconds * 1e9));
}

void SyntheticScreenSource::setFirstFrameDelay(double seconds)
{
    m_hub->firstFrameDelayNs.store(int64_t(seconds * 1e9));
}

bool SyntheticScreenSource::isDeliveryPaused() const
{
    return m_hub->paused.load();
}

std::shared_ptr<AudioInput> SyntheticScreenSource::audioInput() const
{
    // The pointer is copied out while the lock is held.
    return m_hub->state.with([](const Hub::State& s) { return s.audio; });
}

void SyntheticScreenSource::setAudioInput(std::shared_ptr<AudioInput> input)
{
    // A null input is replaced by a fresh SyntheticAudioInput, so streams never receive null.
    m_hub->state.lock()->audio = input ? std::move(input) : std::make_shared<SyntheticAudioInput>();
}

int SyntheticScreenSource::runningStreams() const
{
    auto state = m_hub->state.lock();
    // Only streams reporting isRunning() are counted.
    return int(std::count_if(state->streams.begin(), state->streams.end(),
                             [](const SyntheticScreenStream* s) { return s->isRunning(); }));
}

uint64_t SyntheticScreenSource::framesDelivered() const
{
    auto state = m_hub->state.lock();
    uint64_t frames = 0;
    // Destroyed streams no longer contribute, so this sum can fall.
    for (const SyntheticScreenStream* s : state->streams)
        frames += s->framesDelivered();
    return frames;
}

std::vector<ScreenStreamConfig> SyntheticScreenSource::runningConfigurations() const
{
    auto state = m_hub->state.lock();
    std::vector<ScreenStreamConfig> result;
    // Order follows registration, oldest stream first.
    for (const SyntheticScreenStream* s : state->streams) {
        if (s->isRunning())
            result.push_back(s->configuration());
    }
    return result;
}

} // namespace corvessa
