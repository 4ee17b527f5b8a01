/*
 * Lists PulseAudio sources and sinks and opens capture streams on a microphone or on an output's
 * monitor. The static helpers work on lists already fetched from one PulseContext. microphones
 * drops monitors and the recorder's own tap, effectiveDefaultSink looks past the tap to the sink
 * it stands in for, and sinkBehind walks filter sources down to a monitored sink. openSource and
 * openSystemAudio return a PulseRecoveringStream holding a factory that calls connectSource or
 * connectSystemAudio. Each of these makes its own context, reads the server's lists under its lock
 * and throws AudioInputError when a step fails.
 */
#include "platform/pulse/PulseAudioInput.h"

#include "platform/AudioInputError.h"
#include "platform/core/RecorderLog.h"
#include "platform/pulse/PulseCaptureStream.h"
#include "platform/pulse/PulseFormat.h"
#include "platform/pulse/PulseRecoveringStream.h"
#include "platform/pulse/PulseSourceWatcher.h"
#include "platform/pulse/PulseTapRoute.h"

#include <algorithm>

#include <pulse/error.h>

namespace corvessa {

namespace {

// Keeps a format that PulseFormat can map; any other is described as float at the same rate and
// channel count.
AudioFormat formatOrFloat(const pa_sample_spec& spec)
{
    if (auto f = audioFormatFromPulse(spec))
        return *f;
    return AudioFormat::floatFormat(spec.rate, spec.channels);
}

AudioSink toSink(const PulseContext::SinkEntry& e)
{
    AudioSink s;
    s.name = e.name;
    s.description = e.description;
    s.monitorSource = e.monitorSource;
    s.activePort = e.activePort;
    s.activePortDescription = e.activePortDescription;
    s.nativeFormat = formatOrFloat(e.spec);
    s.properties = e.properties;
    return s;
}

} // namespace

PulseAudioInput::PulseAudioInput(QString clientName) : m_clientName(std::move(clientName)) {}

std::vector<AudioDevice> PulseAudioInput::microphones(const std::vector<PulseContext::SourceEntry>& sources,
                                                      const QString& defaultSource)
{
    std::vector<AudioDevice> devices;
    for (const auto& s : sources) {
        // A source is left out when it monitors a sink by index or is marked as a monitor by its
        // device.class property; either test alone is enough.
        if (s.monitorOfSink != PA_INVALID_INDEX || s.properties.value(QStringLiteral("device.class")) == u"monitor")
            continue;
        // The recorder's own tap is left out, known by its description or by a name that begins
        // with the tap sink's name.
        if (s.description == QLatin1String(AudioInput::tapDescription)
            || s.name.startsWith(QLatin1String(PulseTapRoute::sinkName)))
            continue;
        // isDefault is true only for the source named exactly as the server's default, so with a
        // monitor as the default no microphone is marked.
        devices.push_back({s.name, s.description, formatOrFloat(s.spec), s.name == defaultSource});
    }
    return devices;
}

std::optional<AudioSink> PulseAudioInput::effectiveDefaultSink(const std::vector<PulseContext::SinkEntry>& sinks,
                                                               const QString& defaultSink)
{
    auto byName = [&](const QString& name) -> const PulseContext::SinkEntry* {
        auto it = std::find_if(sinks.begin(), sinks.end(), [&](const auto& s) { return s.name == name; });
        return it == sinks.end() ? nullptr : &*it;
    };
    const auto* sink = byName(defaultSink);
    // When the default is the recorder's tap, the sink it stands in for is reported instead; if
    // that sink is not listed, the tap itself is returned.
    if (sink && PulseTapRoute::isTapSink(sink->name, sink->properties)) {
        const auto* previous = byName(PulseTapRoute::standsInFor(sink->name, sink->properties));
        if (previous)
            sink = previous;
    }
    // A default name that matches no sink, or an empty list, gives no sink.
    if (!sink)
        return std::nullopt;
    return toSink(*sink);
}

const PulseContext::SinkEntry* PulseAudioInput::sinkBehind(const QString& source,
                                                           const std::vector<PulseContext::SourceEntry>& sources,
                                                           const std::vector<PulseContext::SinkEntry>& sinks)
{
    QString name = source;
    // A few filters deep at most: a chain that loops back ends here too.
    for (int depth = 0; depth < 4; ++depth) {
        auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.name == name; });
        if (it == sources.end())
            return nullptr;
        // A monitor source ends the walk at the sink whose index it monitors; an index that
        // matches no listed sink gives null.
        if (it->monitorOfSink != PA_INVALID_INDEX) {
            auto sink = std::find_if(sinks.begin(), sinks.end(),
                                     [&](const auto& s) { return s.index == it->monitorOfSink; });
            return sink == sinks.end() ? nullptr : &*sink;
        }
        // Otherwise the source is taken as a filter and its master device is followed, so a filter
        // over a monitor is resolved on the second pass.
        name = it->properties.value(QStringLiteral("device.master_device"));
        if (name.isEmpty())
            return nullptr;
    }
    // Four steps without reaching a monitor give null, so a loop of masters cannot spin.
    return nullptr;
}

std::vector<AudioDevice> PulseAudioInput::sources()
{
    // A context made for this one query; the lock is held while both lists are read.
    PulseContext c(m_clientName);
    PulseContext::Lock lock(c);
    const auto defaults = c.defaults();
    const auto list = c.sources();
    // Either query failing is reported as a connection failure.
    if (!defaults || !list)
        throw AudioInputError(AudioInputError::Stage::Connect, c.errorText());
    return microphones(*list, defaults->source);
}

std::optional<AudioSink> PulseAudioInput::defaultSink()
{
    PulseContext c(m_clientName);
    PulseContext::Lock lock(c);
    const auto defaults = c.defaults();
    const auto sinks = c.sinks();
    if (!defaults || !sinks)
        throw AudioInputError(AudioInputError::Stage::Connect, c.errorText());
    return effectiveDefaultSink(*sinks, defaults->sink);
}

std::unique_ptr<AudioCaptureStream> PulseAudioInput::openSource(const StreamRequest& request)
{
    // The lambda captures the client name and request by value, so the factory holds what it needs
    // and does not refer to this object.
    return std::make_unique<PulseRecoveringStream>(
        [clientName = m_clientName, request](const std::optional<AudioFormat>& format) {
            return connectSource(clientName, request, format);
        },
        request.waitForSource);
}

std::unique_ptr<PulseCaptureStream> PulseAudioInput::connectSource(const QString& clientName,
                                                                   const StreamRequest& request,
                                                                   const std::optional<AudioFormat>& fixed)
{
    // Shared, because the capture stream made at the end keeps the same context.
    auto c = std::make_shared<PulseContext>(clientName);
    AudioFormat format;
    QString monitoredSink;
    bool nullSink = false;
    // The source the stream is made on: empty follows the server's default.
    QString device = request.source;
    {
        PulseContext::Lock lock(*c);
        const auto defaults = c->defaults();
        const auto list = c->sources();
        const auto sinks = c->sinks();
        // Failures here are reported at the Format stage, unlike the listing methods, which report
        // Connect.
        if (!defaults || !list || !sinks)
            throw AudioInputError(AudioInputError::Stage::Format, c->errorText());
        QString name = request.source.isEmpty() ? defaults->source : request.source;
        // The default input waited for is a microphone, never an output's
        // monitor: with none plugged in the server's default is a monitor,
        // and one plugged in may not become the default. The default when it
        // is a microphone, else the first one there, on that microphone alone:
        // if it goes, the server would move the stream to a monitor; it ends
        // instead, and the next microphone is waited for.
        if (request.waitForSource && request.source.isEmpty()) {
            const auto mics = microphones(*list, defaults->source);
            if (mics.empty())
                throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_NOENTITY));
            const auto chosen = std::find_if(mics.begin(), mics.end(), [](const AudioDevice& d) { return d.isDefault; });
            // `device` is set as well, so the stream is made on that one microphone instead of
            // following the server's default.
            name = device = chosen != mics.end() ? chosen->name : mics.front().name;
        }
        auto it = std::find_if(list->begin(), list->end(), [&](const auto& s) { return s.name == name; });
        if (it == list->end())
            throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_NOENTITY));
        pa_sample_spec spec = it->spec;
        // Channels are clamped to 1..maxChannels, a maxChannels of 0 taken as 1: a 4-channel
        // source with maxChannels 2 is opened as stereo.
        spec.channels = uint8_t(std::clamp<uint32_t>(spec.channels, 1, std::max<uint32_t>(1, request.maxChannels)));
        if (!pa_sample_spec_valid(&spec))
            throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_INVALID));
        // Float is the default format; Native keeps the source's own sample format where
        // PulseFormat can map it.
        format = AudioFormat::floatFormat(spec.rate, spec.channels);
        if (request.format == SampleFormat::Native)
            format = formatOrFloat(spec);
        // A microphone made of a sink's monitor (a virtual one) starts only when
        // that sink next renders, up to two seconds away on an idle null sink:
        // the sink is kept awake as for system audio.
        if (const auto* sink = sinkBehind(name, *list, *sinks)) {
            monitoredSink = sink->name;
            // A sink whose driver is module-null-sink.c is flagged as a null sink for the stream.
            nullSink = sink->driver == u"module-null-sink.c";
        }
    }
    // A named microphone that goes away is waited for, never replaced by
    // whatever source the server would move the stream to.
    return std::make_unique<PulseCaptureStream>(c, device, fixed.value_or(format), request.streamName, nullptr,
                                                monitoredSink, nullSink, !device.isEmpty());
}

std::unique_ptr<AudioCaptureStream> PulseAudioInput::openSystemAudio(bool muteSpeakers, const QString& microphone,
                                                                     bool waitForOutput)
{
    return std::make_unique<PulseRecoveringStream>(
        [clientName = m_clientName, muteSpeakers, microphone](const std::optional<AudioFormat>& format) {
            return connectSystemAudio(clientName, muteSpeakers, microphone, format);
        },
        waitForOutput);
}

std::unique_ptr<PulseCaptureStream> PulseAudioInput::connectSystemAudio(const QString& clientName, bool muteSpeakers,
                                                                        const QString& microphone,
                                                                        const std::optional<AudioFormat>& fixed)
{
    auto c = std::make_shared<PulseContext>(clientName);
    std::unique_ptr<PulseTapRoute> route;
    QString monitor, sink;
    uint32_t rate = 0;
    // Stays true on the route path; only the default-sink path reads the sink's driver.
    bool nullSink = true;
    // With muteSpeakers a tap route is built, the microphone is passed to it, and the stream
    // records the route's monitor at the route's rate.
    if (muteSpeakers) {
        route = std::make_unique<PulseTapRoute>(c, microphone);
        monitor = route->monitorSource();
        sink = route->sink();
        rate = route->sampleSpec().rate;
    } else {
        PulseContext::Lock lock(*c);
        const auto defaults = c->defaults();
        const auto sinks = c->sinks();
        if (!defaults || !sinks)
            throw AudioInputError(AudioInputError::Stage::Format, c->errorText());
        auto it = std::find_if(sinks->begin(), sinks->end(), [&](const auto& s) { return s.name == defaults->sink; });
        if (it == sinks->end())
            throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_NOENTITY));
        monitor = it->monitorSource;
        sink = it->name;
        rate = it->spec.rate;
        nullSink = it->driver == u"module-null-sink.c";
    }
    // An output with no monitor source or a zero rate cannot be recorded.
    if (monitor.isEmpty() || rate == 0)
        throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_NOENTITY));
    // Taken before the route is moved into the stream, since the move leaves `route` empty.
    const bool follow = !route;
    // The format is stereo float at the sink's rate unless `fixed` gives one.
    auto stream = std::make_unique<PulseCaptureStream>(c, monitor, fixed.value_or(AudioFormat::floatFormat(rate, 2)),
                                                       QStringLiteral("Recorder system audio"), std::move(route), sink,
                                                       nullSink);
    // Without a route the stream records one output's monitor: another default
    // output means connecting anew. A route follows the default itself.
    if (follow)
        stream->followDefaultOutput();
    return stream;
}

AudioInput::Observation PulseAudioInput::observeSources(std::function<void()> changed)
{
    try {
        // A watcher that cannot be made is logged, and a placeholder shared object is returned so
        // callers still get an observation to hold.
        return std::make_shared<PulseSourceWatcher>(m_clientName, std::move(changed));
    } catch (const AudioInputError& e) {
        RecorderLog::write(QStringLiteral("[audio] microphone changes are not observed: %1").arg(e.detail()));
        return std::make_shared<char>(0); // an observation of nothing
    }
}

int PulseAudioInput::recoverLeftoverTaps()
{
    PulseContext c(m_clientName);
    // Uses a context made just for this call and returns the count PulseTapRoute reports.
    return PulseTapRoute::recoverLeftovers(c);
}

} // namespace corvessa
