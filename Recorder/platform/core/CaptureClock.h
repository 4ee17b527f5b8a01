#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace corvessa {

// Turns a live capture stream's sample count into host times. The samples of a
// live stream are contiguous: frame n was captured one sample period after
// frame n - 1, so a buffer's time is the first frame's time plus the frames
// before it, whatever the reading thread or the sound server did meanwhile.
// Measurements of when a frame was captured (latency reports, the server's
// timing replies) only serve to follow the real ratio of the device's clock to
// the host's, a matter of parts per million, and to notice samples really lost.
//
// Every error a measurement can have (a late wake-up, data still in the socket
// or at the server, a reply that waited its turn) makes it late, never early.
// So the clock follows the lower envelope of the measurements, not their mean:
// the least error of each second of samples, and of the last eight seconds
// the second least, so that seconds of late replies on a loaded machine, or a
// second of reports far early, change nothing.
// While that envelope stays within `deadBandNs` the stamps are exactly the
// sample count apart (the pitch is untouched); beyond it the period leans, by
// at most `maxSkewPpm`, until the envelope is back near zero, and then keeps
// the drift the envelope showed over the last minute.
//
// The only breaks are samples really missing: a new stream starts afresh
// (reset()); samples lost at the source show as every measurement, for a
// while, staying late by the same amount, more than `lossNs`, and the times
// then jump forward by exactly that amount, at the first such measurement's
// frame. A stream that could not be read for longer than its source holds
// says so (mayHaveLost()): the next late measurement is then taken at once.
// One owner, on one thread.
class CaptureClock {
public:
    // Beyond any measurement's noise once its least over a second is taken:
    // within this the stamps follow the sample count exactly.
    static constexpr int64_t deadBandNs = 2'000'000;
    // How fast an offset beyond the dead band is worked off: a tenth of it
    // each second, the period never leaning by more than this. 0.05 % is far
    // above any sound card's drift and far below a change of pitch one hears.
    static constexpr int64_t correctionSeconds = 10;
    static constexpr double maxSkewPpm = 500;
    // Measurements later than this, all of them for `confirmNs` of host time
    // (or at once after mayHaveLost()), are samples missing.
    static constexpr int64_t lossNs = 250'000'000;
    static constexpr int64_t confirmNs = 2'000'000'000;
    // Measurements earlier than `lossNs` for this long mean the times are
    // wrong (a loss that was none): they step back.
    static constexpr int64_t stepBackNs = 4'000'000'000;

    explicit CaptureClock(uint32_t sampleRate = 0) : m_rate(sampleRate) {}

    // Starts afresh (a new stream): the first stamp takes the earliest
    // measurement given before it.
    void reset(uint32_t sampleRate);
    void reset() { reset(m_rate); }

    // Frame `position` (counted from the first frame stamped since reset()) was
    // captured at host time `hostNs`. The position may lie ahead of the frames
    // stamped so far.
    void measure(uint64_t position, int64_t hostNs);
    // The stream could not be read, until host time `sinceNs`, for longer than
    // its source keeps samples: the next measurement late by more than
    // `lossNs` is a loss at once. One taken after `sinceNs` and not late says
    // nothing was lost.
    void mayHaveLost(int64_t sinceNs)
    {
        m_lossPossible = true;
        m_lossSinceNs = sinceNs;
    }

    // The host time (ns) of the first frame of the next `frames` frames.
    int64_t stamp(size_t frames);
    // The same, with a measurement of that first frame.
    int64_t stamp(int64_t measuredNs, size_t frames)
    {
        measure(m_position, measuredNs);
        return stamp(frames);
    }

    // What it did, for the log and the tests.
    bool started() const { return m_started; }
    // Samples are known missing ahead, where the times will jump: more
    // measurements until then tell the jump's size better.
    bool breakAhead() const { return m_pending; }
    uint64_t position() const { return m_position; }
    int breaks() const { return m_breaks; }
    int64_t skippedNs() const { return m_skippedNs; } // forward less backward
    double skewPpm() const { return m_skew * 1e6; }

private:
    struct Measurement {
        uint64_t position;
        int64_t residualNs; // against the nominal line
    };
    // A run of measurements far off in one direction.
    struct Run {
        bool active = false;
        uint64_t position = 0; // of its first measurement
        uint64_t lastPosition = 0;
        int64_t firstHostNs = 0;
        int64_t lastHostNs = 0;
        int64_t errorNs = 0; // its error: the latest where the position moved on
        int count = 0;

        // Takes a measurement into the run. Where the position moved on, its
        // error is the run's; measured again at the same frame, the one
        // closest to zero is. (A source that stops delivering for a while is
        // measured at one frame, ever later: what it then misses is known only
        // once it delivers again.)
        void take(uint64_t at, int64_t hostNs, int64_t error);
    };

    int64_t framesToNs(uint64_t frames) const;
    // The stamp the clock gives frame `position`, without breaks still to come.
    int64_t nominal(uint64_t position) const { return m_anchorNs + framesToNs(position); }
    double correction(uint64_t position) const;
    void setSkew(double skew);
    void evaluate();
    void applyBreak(int64_t sizeNs);

    uint32_t m_rate;
    bool m_started = false;
    uint64_t m_position = 0;         // frames stamped since reset
    int64_t m_anchorNs = 0;          // host time of frame 0 on the nominal line, breaks included
    double m_correctionNs = 0;       // the stamps' lean off the nominal line at m_correctionAt
    uint64_t m_correctionAt = 0;
    double m_skew = 0;               // the period's lean (1e-6 is one ppm)
    double m_drift = 0;              // the envelope's own slope, once known
    bool m_correcting = false;
    bool m_lossPossible = false;
    int64_t m_lossSinceNs = 0;

    std::deque<Measurement> m_early;   // before the first stamp
    std::deque<Measurement> m_history; // since the last break, the last minute
    Run m_late, m_earlyRun;
    bool m_pending = false; // a loss confirmed, its break still ahead
    uint64_t m_pendingAt = 0;
    int64_t m_pendingNs = 0;
    int64_t m_evaluatedWindow = -1;

    int m_breaks = 0;
    int64_t m_skippedNs = 0;
};

} // namespace corvessa
