/*
 * Serves one settable microphone and one output in place of a sound server, handing out
 * SyntheticCaptureStream objects that play a sine tone. Every public call except observeSources,
 * holdMicrophone and activeRoutes takes m_mutex. Each query and open call first passes through
 * check(), so a stage set by failAt makes every call that reaches that stage throw. Tone, arrival
 * and Start-failure settings are copied into a stream when it opens, so later setters only affect
 * streams opened afterwards. The route counter and the microphone hold flag are shared atomics
 * that the streams keep.
 */
#include "platform/synthetic/SyntheticAudioInput.h"

#include "platform/synthetic/SyntheticCaptureStream.h"

#include <algorithm>

namespace corvessa {

SyntheticAudioInput::SyntheticAudioInput()
{
    // To start with there is one mono float microphone and one stereo output, both at 48000 Hz;
    // setSources and setDefaultSink replace them.
    m_sources.push_back({QStringLiteral("synthetic_mic"), QStringLiteral("Synthetic microphone"),
                         AudioFormat::floatFormat(48000, 1), true});
    AudioSink sink;
    sink.name = QStringLiteral("synthetic_out");
    sink.description = QStringLiteral("Synthetic output");
    sink.monitorSource = QStringLiteral("synthetic_out.monitor");
    sink.nativeFormat = AudioFormat::floatFormat(48000, 2);
    m_sink = sink;
}

// Throws only when the failing stage is the one asked for, so a test can target a single step;
// with no stage set nothing throws.
void SyntheticAudioInput::check(AudioInputError::Stage stage) const
{
    if (m_failStage == stage)
        throw AudioInputError(stage, m_failDetail);
}

std::vector<AudioDevice> SyntheticAudioInput::sources()
{
    std::lock_guard lock(m_mutex);
    check(AudioInputError::Stage::Connect);
    return m_sources;
}

std::optional<AudioSink> SyntheticAudioInput::defaultSink()
{
    std::lock_guard lock(m_mutex);
    check(AudioInputError::Stage::Connect);
    return m_sink;
}

std::unique_ptr<AudioCaptureStream> SyntheticAudioInput::openSource(const StreamRequest& request)
{
    std::lock_guard lock(m_mutex);
    // Connect and Format are checked before the lookup, so either failure fires even for a source
    // that does not exist.
    check(AudioInputError::Stage::Connect);
    check(AudioInputError::Stage::Format);
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const AudioDevice& d) {
        // An empty request takes the first device flagged as default; otherwise the name must
        // match exactly.
        return request.source.isEmpty() ? d.isDefault : d.name == request.source;
    });
    if (it == m_sources.end())
        throw AudioInputError(AudioInputError::Stage::Format, QStringLiteral("No such entity"));
    check(AudioInputError::Stage::Stream);
    // The device's channel count is capped at maxChannels, with 0 read as 1: a stereo source with
    // maxChannels 1 gives 1, and a mono source with maxChannels 4 stays 1.
    const uint32_t channels = std::clamp<uint32_t>(it->nativeFormat.channelsPerFrame, 1, std::max(1u, request.maxChannels));
    const auto format = AudioFormat::floatFormat(it->nativeFormat.sampleRate, channels);
    std::function<void()> startError;
    if (m_failStage == AudioInputError::Stage::Start)
        startError = [detail = m_failDetail] { throw AudioInputError(AudioInputError::Stage::Start, detail); };
    // Opens are counted, not starts.
    ++m_opened;
    return std::make_unique<SyntheticCaptureStream>(format, m_frequency, m_amplitude, startError,
                                                    std::function<void()>{}, m_micHeld, m_micArrival);
}

std::unique_ptr<AudioCaptureStream> SyntheticAudioInput::openSystemAudio(bool muteSpeakers, const QString&, bool)
{
    std::lock_guard lock(m_mutex);
    check(AudioInputError::Stage::Connect);
    if (muteSpeakers)
        check(AudioInputError::Stage::Route);
    check(AudioInputError::Stage::Format);
    // With no sink set, opening fails as a Format error even though the Format check passed.
    if (!m_sink)
        throw AudioInputError(AudioInputError::Stage::Format, QStringLiteral("No such entity"));
    check(AudioInputError::Stage::Stream);
    std::function<void()> startError, onStop;
    if (m_failStage == AudioInputError::Stage::Start)
        startError = [detail = m_failDetail] { throw AudioInputError(AudioInputError::Stage::Start, detail); };
    if (muteSpeakers) {
        // The stop callback keeps its own share of the counter, so it can still decrement it after
        // this object is gone.
        ++*m_routes;
        onStop = [routes = m_routes] { --*routes; };
    }
    ++m_opened;
    // Falls back to the microphone tone when no system tone was set.
    const auto [frequency, amplitude] = m_systemTone.value_or(std::pair{m_frequency, m_amplitude});
    return std::make_unique<SyntheticCaptureStream>(AudioFormat::floatFormat(m_sink->nativeFormat.sampleRate, 2),
                                                    frequency, amplitude, startError, onStop, nullptr,
                                                    m_systemArrival);
}

int SyntheticAudioInput::recoverLeftoverTaps()
{
    std::lock_guard lock(m_mutex);
    check(AudioInputError::Stage::Connect);
    // Returns the count and resets it, so a second call returns 0.
    return std::exchange(m_leftovers, 0);
}

AudioInput::Observation SyntheticAudioInput::observeSources(std::function<void()> changed)
{
    return m_sourceObservers.add(std::move(changed));
}

void SyntheticAudioInput::setSources(std::vector<AudioDevice> sources)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_sources == sources)
            return;
        m_sources = std::move(sources);
    }
    // Observers run after the lock is released, so one that calls sources() does not deadlock on
    // the non-recursive mutex.
    m_sourceObservers.notify();
}

void SyntheticAudioInput::setDefaultSink(std::optional<AudioSink> sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void SyntheticAudioInput::setTone(double frequency, float amplitude)
{
    std::lock_guard lock(m_mutex);
    m_frequency = frequency;
    m_amplitude = amplitude;
}

void SyntheticAudioInput::setSystemTone(double frequency, float amplitude)
{
    std::lock_guard lock(m_mutex);
    m_systemTone = std::pair{frequency, amplitude};
}

void SyntheticAudioInput::failAt(std::optional<AudioInputError::Stage> stage, const QString& detail)
{
    std::lock_guard lock(m_mutex);
    // A stream that is already open keeps any Start failure it captured.
    m_failStage = stage;
    m_failDetail = detail;
}

void SyntheticAudioInput::setLeftoverTaps(int count)
{
    std::lock_guard lock(m_mutex);
    m_leftovers = count;
}

void SyntheticAudioInput::holdMicrophone(bool held)
{
    *m_micHeld = held;
}

void SyntheticAudioInput::setMicrophoneArrival(Arrival arrival)
{
    std::lock_guard lock(m_mutex);
    m_micArrival = std::move(arrival);
}

void SyntheticAudioInput::setSystemArrival(Arrival arrival)
{
    std::lock_guard lock(m_mutex);
    m_systemArrival = std::move(arrival);
}

int SyntheticAudioInput::activeRoutes() const
{
    return *m_routes;
}

int SyntheticAudioInput::openedStreams() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

} // namespace corvessa
