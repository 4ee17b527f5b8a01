#include "engine/AudioTimelineMixer.h"

#include "capture/AudioNormalizer.h"
#include "platform/core/HostClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace corvessa {

namespace {

constexpr int32_t rate = AudioNormalizer::outputRate;

// Everything up to 0.95 passes untouched; above it a tanh knee keeps the sum of
// two loud sources inside full scale instead of clipping it.
float softKnee(float s)
{
    constexpr float knee = 0.95f;
    const float a = std::fabs(s);
    if (a <= knee)
        return s;
    if (std::isnan(s))
        return 0.0f;
    const float shaped = knee + 0.05f * std::tanh((a - knee) / 0.05f);
    return s < 0 ? -shaped : shaped;
}

bool isMixerFormat(const AudioFormat& f)
{
    return f == AudioNormalizer::outputFormat();
}

// `count` stereo frames read out at a slightly different speed as `length`
// frames, first frame on first frame, by straight lines between neighbours.
std::vector<float> resampled(const float* frames, int64_t count, int64_t length)
{
    std::vector<float> out(size_t(2 * length));
    const double step = double(count) / double(length);
    for (int64_t k = 0; k < length; ++k) {
        const double x = double(k) * step;
        const int64_t i = std::min(int64_t(x), count - 1);
        const int64_t j = std::min(i + 1, count - 1);
        const float t = float(x - double(i));
        for (int ch = 0; ch < 2; ++ch)
            out[size_t(2 * k + ch)] = frames[2 * i + ch] + (frames[2 * j + ch] - frames[2 * i + ch]) * t;
    }
    return out;
}

} // namespace

int64_t AudioTimelineMixer::outputFrame(MediaTime time, MediaTime origin)
{
    const MediaTime since = time - origin;
    if (!since.isValid())
        return 0;
    return std::max<int64_t>(0, since.convertScale(rate).value());
}

bool AudioTimelineMixer::place(const SampleBuffer& buffer, Source source, const RecordingTimeline& timeline,
                               std::optional<double> arrivedAt)
{
    const int64_t n = int64_t(buffer.frameCount());
    const auto& format = buffer.audioFormat();
    const float* data = buffer.floatData();
    if (n < 1 || !format || !isMixerFormat(*format) || !data || !buffer.presentationTime().isValid()
        || buffer.audioBuffers()->buffers.front().size() < size_t(n) * 2 * sizeof(float))
        return false;

    const double now = arrivedAt.value_or(HostClock::seconds());
    look(now);
    SourceState& s = state(source);
    s.lastArrival = now;
    if (std::exchange(s.stopped, false) && s.lastEnd) {
        // Back after it stopped: from its own time on, never glued to where it left.
        s.lastEnd.reset();
        s.lastTime.reset();
        ++m_resyncs;
    }
    const MediaTime start = buffer.presentationTime();
    std::vector<float> stretched;
    for (const auto& span : timeline.spans(start, n, rate)) {
        const float* frames = data + 2 * span.input.begin;
        int64_t count = span.input.end - span.input.begin;
        const int64_t b = span.outputFrame;
        int64_t e = b;
        const bool resumed = s.lastTime && timeline.pausedBetween(*s.lastTime, start + MediaTime(span.input.begin, rate));
        if (resumed) {
            // After a pause the source starts afresh at its own time, only never
            // a jitter's width into its own sound from before the pause.
            s.offset = s.correction = 0;
            if (b < *s.lastEnd && *s.lastEnd - b <= glueFrames)
                e = *s.lastEnd;
            else if (std::llabs(b - *s.lastEnd) > glueFrames)
                ++m_resyncs;
        } else if (s.lastEnd && std::llabs(b - *s.lastEnd) <= driftFrames) {
            // The same stream going on: continue where the previous run ended. But
            // a run that is in time by its own stamp is not pushed behind the
            // output by the glue (the output may have moved on without it).
            const int64_t e0 = *s.lastEnd;
            e = e0 < m_cursor && b >= m_cursor ? m_cursor : e0;
            s.offset -= double(e - e0); // moved up to the output: that much less behind its stamps
            if (const int64_t c = slew(s, b - e, count)) {
                stretched = resampled(frames, count, count + c);
                frames = stretched.data();
                count += c;
            }
        } else if (s.lastEnd) {
            ++m_resyncs;
            s.offset = s.correction = 0;
        }
        s.lastEnd = e + count;
        s.lastTime = start + MediaTime(span.input.end, rate);
        write(s, frames, count, e);
    }
    return true;
}

void AudioTimelineMixer::write(SourceState& s, const float* frames, int64_t count, int64_t at)
{
    int64_t i = 0;
    if (at < m_cursor) {
        const int64_t late = std::min(count, m_cursor - at);
        m_discarded += late;
        i += late;
    }
    const int64_t limit = horizon();
    while (i < count && at + i < limit) {
        const int64_t pos = at + i;
        const int64_t offset = pos % blockFrames;
        const int64_t run = std::min({count - i, blockFrames - offset, limit - pos});
        Block& block = s.blocks[pos / blockFrames];
        for (int64_t j = 0; j < run; ++j) {
            const int64_t slot = offset + j;
            if (block.occupied[slot]) {
                ++m_overlap; // the first writer of a frame wins
                continue;
            }
            const float left = frames[2 * (i + j)];
            const float right = frames[2 * (i + j) + 1];
            // A non-finite sample would make the AAC encoder refuse the whole chunk.
            block.samples[2 * slot] = std::isfinite(left) ? left : 0.0f;
            block.samples[2 * slot + 1] = std::isfinite(right) ? right : 0.0f;
            block.occupied[slot] = true;
        }
        i += run;
    }
    m_discarded += count - i; // more than a second ahead of the target
}

int64_t AudioTimelineMixer::slew(SourceState& s, int64_t off, int64_t count)
{
    // The offset smoothed over the source's last offsetWindowFrames of sound:
    // noise averages out, a lasting offset shows.
    const double weight = std::min(1.0, double(count) / double(offsetWindowFrames));
    s.offset += (double(off) - s.offset) * weight;
    const double excess = s.offset > glueFrames ? s.offset - glueFrames : s.offset < -glueFrames ? s.offset + glueFrames : 0;
    const double most = double(count) / double(slewDivisor);
    s.correction += std::clamp(excess * double(count) / (correctionSeconds * rate), -most, most);
    if (excess == 0)
        s.correction = 0; // within reach again: nothing more owed
    const int64_t c = std::max<int64_t>(int64_t(s.correction), 1 - count); // whole frames, towards zero
    s.correction -= double(c);
    s.offset -= double(c); // the runs after this one are that much nearer their stamps
    return c;
}

void AudioTimelineMixer::look(double now)
{
    if (m_lastLook && now - *m_lastLook > engineStallSeconds) {
        // The engine was held up: every source's buffers waited in its queue.
        for (SourceState& s : m_sources)
            if (s.lastArrival)
                *s.lastArrival += now - *m_lastLook;
    }
    m_lastLook = m_lastLook ? std::max(*m_lastLook, now) : now;
}

int64_t AudioTimelineMixer::horizon() const
{
    const double since = m_targetAt && m_lastLook ? std::max(0.0, *m_lastLook - *m_targetAt) : 0.0;
    return std::max(m_cursor, m_target + int64_t(since * rate)) + windowFrames;
}

int64_t AudioTimelineMixer::due(int64_t target, std::optional<double> now)
{
    const double at = now.value_or(HostClock::seconds());
    look(at);
    m_target = std::max(m_target, target);
    m_targetAt = at;
    int64_t until = target;
    for (const Source source : {Source::system, Source::microphone}) {
        // Behind the target but still delivering: its next buffers are on their way.
        if (waitsFor(source, at))
            until = std::min(until, state(source).lastEnd.value_or(m_cursor));
    }
    return std::max(until, m_cursor);
}

void AudioTimelineMixer::expect(Source source, double now)
{
    SourceState& s = state(source);
    if (s.expected || s.lastArrival)
        return;
    look(now);
    s.expected = true;
    s.lastArrival = now;
}

void AudioTimelineMixer::stop(Source source)
{
    state(source).stopped = true;
}

bool AudioTimelineMixer::waitsFor(Source source, double now) const
{
    const SourceState& s = state(source);
    // Judged by whether it delivers, never by where its stamps stand against
    // another source's: one may hand over seconds at once, seconds late.
    return (s.lastEnd || s.expected) && !s.stopped && m_target - s.lastEnd.value_or(m_cursor) <= waitFrames
           && s.lastArrival && now - *s.lastArrival <= quietSeconds;
}

std::optional<SampleBuffer> AudioTimelineMixer::sample(int64_t until, MediaTime origin, bool final) const
{
    const int64_t due = until - m_cursor;
    if (due < blockFrames && !(final && due > 0))
        return std::nullopt;
    if (!origin.isValid())
        return std::nullopt;
    const int64_t m = std::min(due, blockFrames);
    SampleBuffer chunk = SampleBuffer::audio(AudioNormalizer::outputFormat(), size_t(m), origin + MediaTime(m_cursor, rate));
    float* out = chunk.floatData();
    for (const SourceState& s : m_sources) {
        int64_t j = 0;
        while (j < m) {
            const int64_t pos = m_cursor + j;
            const int64_t offset = pos % blockFrames;
            const int64_t run = std::min(m - j, blockFrames - offset);
            const auto found = s.blocks.find(pos / blockFrames);
            if (found != s.blocks.end()) {
                const float* src = found->second.samples.data() + 2 * offset;
                float* dst = out + 2 * j;
                for (int64_t k = 0; k < 2 * run; ++k)
                    dst[k] += src[k]; // frames nobody wrote are zero
            }
            j += run;
        }
    }
    for (int64_t k = 0; k < 2 * m; ++k)
        out[k] = softKnee(out[k]);
    return chunk;
}

void AudioTimelineMixer::commit(int64_t frames)
{
    if (frames <= 0)
        return;
    m_cursor += frames;
    const int64_t keep = m_cursor / blockFrames;
    for (SourceState& s : m_sources)
        s.blocks.erase(s.blocks.begin(), s.blocks.lower_bound(keep));
}

void AudioTimelineMixer::reset()
{
    *this = AudioTimelineMixer();
}

AudioTimelineMixer AudioTimelineMixer::snapshot() const
{
    AudioTimelineMixer copy;
    copy.m_sources = m_sources;
    copy.m_cursor = m_cursor;
    copy.m_target = m_target;
    copy.m_lastLook = m_lastLook;
    copy.m_targetAt = m_targetAt;
    return copy;
}

} // namespace corvessa
