/*
 * Holds recent buffers of each source in arrival order, dropping the oldest once their frames pass
 * m_maxFrames, until take() hands them all over or clear() forgets them.
 */
#include "engine/EarlySound.h"

namespace corvessa {

void EarlySound::keep(Source source, const SampleBuffer& buffer)
{
    m_buffers.emplace_back(source, buffer);
    m_frames += int64_t(buffer.frameCount());
    // The newest buffer always stays, even one larger than m_maxFrames on its own.
    while (m_frames > m_maxFrames && m_buffers.size() > 1) {
        m_frames -= int64_t(m_buffers.front().second.frameCount());
        m_buffers.pop_front();
    }
}

EarlySound::Buffers EarlySound::take()
{
    m_frames = 0;
    return std::exchange(m_buffers, {});
}

std::optional<MediaTime> EarlySound::earliest() const
{
    // Buffers without a valid time are skipped, so an empty result means no buffer has a usable
    // stamp.
    std::optional<MediaTime> first;
    for (const auto& [source, buffer] : m_buffers) {
        const MediaTime at = buffer.presentationTime();
        if (at.isValid() && (!first || at < *first))
            first = at;
    }
    return first;
}

void EarlySound::clear()
{
    m_buffers.clear();
    m_frames = 0;
}

} // namespace corvessa
