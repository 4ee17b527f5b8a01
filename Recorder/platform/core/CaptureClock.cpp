#include "platform/core/CaptureClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace corvessa {

namespace {

// Seconds of measurements the lower envelope is taken over (the last few
// seconds' least errors); the drift from the last minute's.
constexpr size_t envelopeWindows = 8;
constexpr size_t driftWindows = 60;
constexpr size_t driftMinWindows = 10;
// A run of measurements far off needs this many before it counts.
constexpr int runMinCount = 3;
// Measurements kept before the first stamp.
constexpr size_t earlyKept = 64;

double median(std::vector<double> v)
{
    const auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

} // namespace

void CaptureClock::Run::take(uint64_t at, int64_t hostNs, int64_t error)
{
    if (!active) {
        *this = {true, at, at, hostNs, hostNs, error, 1};
        return;
    }
    if (at > lastPosition)
        errorNs = error;
    else if (std::llabs(error) < std::llabs(errorNs))
        errorNs = error;
    lastPosition = std::max(lastPosition, at);
    lastHostNs = hostNs;
    ++count;
}

void CaptureClock::reset(uint32_t sampleRate)
{
    *this = CaptureClock(sampleRate);
}

int64_t CaptureClock::framesToNs(uint64_t frames) const
{
    if (m_rate == 0)
        return 0;
    // frames * 1e9 outgrows 64 bits after about four days at 48 kHz.
    const unsigned __int128 ns = (unsigned __int128)frames * 1000000000u;
    return int64_t(ns / m_rate);
}

double CaptureClock::correction(uint64_t position) const
{
    if (m_skew == 0 || m_rate == 0)
        return m_correctionNs;
    const double frames = position >= m_correctionAt ? double(position - m_correctionAt)
                                                     : -double(m_correctionAt - position);
    return m_correctionNs + frames * 1e9 / double(m_rate) * m_skew;
}

void CaptureClock::setSkew(double skew)
{
    skew = std::clamp(skew, -maxSkewPpm * 1e-6, maxSkewPpm * 1e-6);
    if (skew == m_skew)
        return;
    // The stamps stay continuous: the new period starts at the next frame.
    m_correctionNs = correction(m_position);
    m_correctionAt = m_position;
    m_skew = skew;
}

void CaptureClock::measure(uint64_t position, int64_t hostNs)
{
    if (m_rate == 0)
        return;
    if (!m_started) {
        if (m_early.size() == earlyKept)
            m_early.pop_front();
        m_early.push_back({position, hostNs - framesToNs(position)}); // the time of frame 0 it implies
        return;
    }
    const bool beyondBreak = m_pending && position >= m_pendingAt;
    const int64_t expected =
        nominal(position) + std::llround(correction(position)) + (beyondBreak ? m_pendingNs : 0);
    const int64_t error = hostNs - expected;

    if (error > lossNs) {
        m_late.take(position, hostNs, error);
        const bool persistent = m_late.count >= runMinCount && m_late.lastHostNs - m_late.firstHostNs >= confirmNs;
        if (m_lossPossible || persistent) {
            // Samples are missing from the first late measurement's frame on.
            if (m_pending) {
                m_pendingAt = std::min(m_pendingAt, m_late.position);
                m_pendingNs += m_late.errorNs;
            } else {
                m_pending = true;
                m_pendingAt = m_late.position;
                m_pendingNs = m_late.errorNs;
            }
            m_late = {};
            m_lossPossible = false;
        }
        return;
    }
    if (m_late.active && position >= m_late.position)
        m_late = {}; // late for a moment only: noise
    if (m_lossPossible && hostNs >= m_lossSinceNs)
        m_lossPossible = false; // read again, and nothing was missing

    if (error < -lossNs) {
        // Earlier than any real error: a report far off, unless it lasts.
        m_earlyRun.take(position, hostNs, error);
        if (m_earlyRun.count >= runMinCount && m_earlyRun.lastHostNs - m_earlyRun.firstHostNs >= stepBackNs)
            applyBreak(m_earlyRun.errorNs);
        return;
    }
    if (m_earlyRun.active && position >= m_earlyRun.position)
        m_earlyRun = {};

    if (beyondBreak) {
        // Refines the loss still ahead: the least of the late errors is its size.
        m_pendingNs += std::min<int64_t>(error, 0);
        if (m_pendingNs <= 0)
            m_pending = false;
        return;
    }

    m_history.push_back({position, hostNs - nominal(position)});
    const uint64_t span = uint64_t(driftWindows + 1) * m_rate;
    while (!m_history.empty()
           && (m_history.size() > 16384 || (position > span && m_history.front().position < position - span)))
        m_history.pop_front();
    const int64_t window = int64_t(position / m_rate);
    if (window != m_evaluatedWindow) {
        m_evaluatedWindow = window;
        evaluate();
    }
}

void CaptureClock::evaluate()
{
    // The least error of each whole second of measurements (the current one
    // is still filling), against the stamps and against the nominal line.
    struct Window {
        int64_t index;
        double error;
        double residual;
        double position;
    };
    std::vector<Window> windows;
    for (const Measurement& m : m_history) {
        const int64_t index = int64_t(m.position / m_rate);
        if (index >= m_evaluatedWindow)
            continue;
        const double error = double(m.residualNs) - correction(m.position);
        if (windows.empty() || windows.back().index != index) {
            windows.push_back({index, error, double(m.residualNs), double(m.position)});
            continue;
        }
        Window& w = windows.back();
        w.error = std::min(w.error, error);
        if (double(m.residualNs) < w.residual) {
            w.residual = double(m.residualNs);
            w.position = double(m.position);
        }
    }
    if (windows.size() < 3)
        return;

    // The offset: the second least of the last seconds' least errors. A
    // loaded machine delays every reply of a second or two, never all of
    // them for longer; one second's report far early is left out.
    std::vector<double> recent;
    for (size_t i = windows.size() > envelopeWindows ? windows.size() - envelopeWindows : 0; i < windows.size(); ++i)
        recent.push_back(windows[i].error);
    std::sort(recent.begin(), recent.end());
    const double offset = recent[recent.size() >= 4 ? 1 : recent.size() / 2];

    // The drift: the median of the slopes between every two seconds' least
    // residuals, which a few seconds of late measurements cannot tilt.
    if (windows.size() >= driftMinWindows
        && windows.back().index - windows[windows.size() - driftMinWindows].index >= int64_t(driftMinWindows) - 1) {
        std::vector<double> slopes;
        const size_t from = windows.size() > driftWindows ? windows.size() - driftWindows : 0;
        for (size_t i = from; i < windows.size(); ++i)
            for (size_t j = i + 1; j < windows.size(); ++j)
                slopes.push_back((windows[j].residual - windows[i].residual)
                                 / ((windows[j].position - windows[i].position) * 1e9 / double(m_rate)));
        m_drift = std::clamp(median(std::move(slopes)), -maxSkewPpm * 1e-6, maxSkewPpm * 1e-6);
    }

    if (std::abs(offset) > double(deadBandNs)) {
        m_correcting = true;
        setSkew(m_drift + offset / (double(correctionSeconds) * 1e9));
    } else if (m_correcting && std::abs(offset) < double(deadBandNs) / 2) {
        m_correcting = false;
        setSkew(m_drift);
    }
}

void CaptureClock::applyBreak(int64_t sizeNs)
{
    m_anchorNs += sizeNs;
    ++m_breaks;
    m_skippedNs += sizeNs;
    // What was measured before is on the other side of the break.
    m_history.clear();
    m_late = {};
    m_earlyRun = {};
    m_pending = false;
    m_correcting = false;
    m_evaluatedWindow = -1;
}

int64_t CaptureClock::stamp(size_t frames)
{
    if (!m_started) {
        m_started = true;
        if (!m_early.empty()) {
            m_anchorNs = std::min_element(m_early.begin(), m_early.end(), [](const auto& a, const auto& b) {
                             return a.residualNs < b.residualNs;
                         })->residualNs;
            for (const Measurement& m : m_early)
                m_history.push_back({m.position, m.residualNs - m_anchorNs});
            m_early.clear();
        }
    }
    if (m_pending && m_pendingAt < m_position + frames)
        applyBreak(m_pendingNs);
    const int64_t pts = nominal(m_position) + std::llround(correction(m_position));
    m_position += frames;
    return pts;
}

} // namespace corvessa
