// Whether every slot of the sound is in the movie once, in order, at its pitch
// and on its picture. A private Xvfb (1920x1080) with openbox and a private
// PulseAudio; a scene (this program with --scene) plays into the stand-in
// microphone's sink and into the default output a signal that tells its own
// time in 100 ms slots: in each slot two tones per source, one telling the
// slot modulo 16 and one the slot's sixteenth modulo 16 (100 Hz apart; the
// microphone's at 500-2000 and 3900-5400 Hz, system audio's at 2200-3700 and
// 5600-7100 Hz), so that one mixed track still tells the sources apart and a
// slot is known within 25.6 s. The scene draws, Gray-coded in 24 cells across
// the screen, the millisecond of that signal being played as it draws (from
// the playback stream's latency), so the picture tells the same time. The
// whole program records microphone and system audio (Mute Speakers off, so
// that a control can hear the output), started with Ctrl+Alt+R and saved with
// Ctrl+Alt+S as a user would, while `parec` records the microphone and the
// output's monitor at the same moment.
//
//   bench_sound_slots [--seconds N] [--load none|busy|build|nice10|stop1.5|stop3]
//                     [--stop-every S] [--offset-every S] [--source DIR] [--keep DIR]
//
// Loads: none; busy: 8 busy loops (`yes`); build: a -j8 build from clean,
// again and again, of a clone of this project (--source, by default the tree
// this benchmark was built from) in a temporary folder; nice10: the program at
// nice 10 beside 8 busy loops; stop1.5 and stop3: the whole program stopped
// (SIGSTOP) for 1.5 s or 3 s every S seconds (--stop-every, 20 by default)
// from S on, until 10 s before the end. Default 300 s, no load.
//
// The movie's sound and each control are read in 10 ms hops; a run of hops
// that tell the same slot is that slot heard. Prints the load (every second;
// `uptime` before and after), the lengths of the movie's picture and sound,
// then per source, for the movie and for its control over the same slots
// (those the picture shows, less half a second at either end): seconds of
// slots lost (heard for under 40 ms), repeated (heard again after other slots,
// or for more than 140 ms), out of order (heard after a later slot); seconds of
// slots whose pitch is off by more than 0.1 % (the phase of the tones across
// 20 ms); the offset of the sound against the picture (when the sound's slot
// begins, less when the picture shows that moment; negative: the sound comes
// first), median over the first and the last minute, and how far the movie's
// slots moved against the same slots in the control (first minute to last). --offset-every S adds the offset's median for every S seconds.
// Ends with the program's own lines on the sound. --keep DIR keeps the movie,
// the controls and the program's log there; --analyse DIR reads such a folder
// again instead of recording.

#include "BenchAv.h"
#include "BenchProgram.h"
#include "BenchRig.h"
#include "BenchSound.h"

#include "platform/ffmpeg/MovieProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

// X11 last: its macros clash with names in Qt.
#include <pulse/error.h>

#include "BenchScene.h"

using namespace corvessa;
using namespace benchrig;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kRate = 48000;
constexpr long kSlotFrames = kRate / 10; // 100 ms
constexpr int kDigits = 16;              // values a tone tells
constexpr long kCycle = kDigits * kDigits; // slots told apart: 25.6 s
// Hz between a tone's values: four bins of the window, so that a tone bent by
// the 0.5 % a mixer may stretch is still read as itself.
constexpr double kStep = 100;
constexpr double kLevel = 0.15;          // each tone, of full scale
constexpr long kHop = 480;               // 10 ms
constexpr long kWindow = 1920;           // 40 ms: 25 Hz a bin
constexpr int kPlaybackMs = 250;         // the scene's buffer: a starved scene runs dry less often
// The picture's clock: the played millisecond, Gray-coded, in kBits cells
// across a band of the screen.
constexpr int kBits = 24;
constexpr int kBandTop = 300;
constexpr int kBandHeight = 160;
constexpr double kPitchTolerance = 0.001;
constexpr double kStallEnd = 10; // no stall this close to the end

struct Voice {
    double low;  // the slot modulo 20
    double high; // the slot's twentieth modulo 20
    const char* name;
};
constexpr std::array<Voice, 2> kVoices{{{500, 3900, "microphone"}, {2200, 5600, "system audio"}}};

double lowPitch(int voice, long slot) { return kVoices[size_t(voice)].low + kStep * double(slot % kDigits); }
double highPitch(int voice, long slot)
{
    return kVoices[size_t(voice)].high + kStep * double((slot / kDigits) % kDigits);
}

// ---- The scene ----------------------------------------------------------------

// Plays each voice into its sink, slot after slot from the stream's first
// sample, and keeps `played` (the microphone stream's sample played now, less
// the host time in samples; the median of the last 50 reports) for the picture.
void playSlots(double total, std::atomic<double>* played, std::atomic<bool>* failed, std::atomic<bool>* stop)
{
    int err = 0;
    std::array<pa_simple*, 2> out{};
    const std::array<const char*, 2> sinks{"mic", "speakers"};
    for (size_t v = 0; v < 2; ++v) {
        out[v] = openScenePlayback(sinks[v], kRate, &err, kPlaybackMs);
        if (!out[v]) {
            std::fprintf(stderr, "scene: no playback into %s: %s\n", sinks[v], pa_strerror(err));
            failed->store(true);
            for (pa_simple* o : out)
                if (o)
                    pa_simple_free(o);
            return;
        }
    }
    std::array<std::array<double, 2>, 2> phase{};
    std::vector<int16_t> chunk(kHop);
    std::vector<double> reports;
    for (long n = 0; n < long(total * kRate) && !stop->load(); n += kHop) {
        for (int v = 0; v < 2; ++v) {
            for (long j = 0; j < kHop; ++j) {
                const long slot = (n + j) / kSlotFrames;
                double s = 0;
                const double hz[2] = {lowPitch(v, slot), highPitch(v, slot)};
                for (int t = 0; t < 2; ++t) {
                    s += std::sin(phase[size_t(v)][size_t(t)]);
                    phase[size_t(v)][size_t(t)] = std::fmod(phase[size_t(v)][size_t(t)] + 2 * M_PI * hz[t] / kRate, 2 * M_PI);
                }
                chunk[size_t(j)] = int16_t(std::lround(kLevel * 32767 * s));
            }
            if (pa_simple_write(out[size_t(v)], chunk.data(), chunk.size() * 2, &err) < 0) {
                failed->store(true);
                break;
            }
        }
        const pa_usec_t latency = pa_simple_get_latency(out[0], &err);
        reports.push_back(double(n + kHop) - double(latency) * kRate / 1e6 - double(nowNs()) * kRate / 1e9);
        if (reports.size() > 50)
            reports.erase(reports.begin());
        std::vector<double> sorted = reports;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        played->store(sorted[sorted.size() / 2]);
    }
    for (pa_simple* o : out)
        pa_simple_free(o);
}

// Draws 60 times a second the played millisecond in the band and a square moving below it.
int runScene(double total)
{
    const auto scene = openSceneWindow(kWidth, kHeight, 0x202020);
    if (!scene) {
        std::fprintf(stderr, "scene: no display\n");
        return 1;
    }
    Display* dpy = scene->dpy;
    std::atomic<double> played{NAN};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread sound(playSlots, total, &played, &failed, &stop);
    const int64_t end = nowNs() + int64_t(total * 1e9);
    constexpr int64_t kTick = 1000000000LL / 60;
    int64_t next = nowNs();
    long tick = 0;
    const int cell = kWidth / kBits;
    while (!failed.load() && nowNs() < end) {
        next += kTick;
        timespec ts{time_t(next / 1000000000LL), long(next % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        ++tick;
        const double offset = played.load();
        if (std::isnan(offset))
            continue;
        const double sample = double(nowNs()) * kRate / 1e9 + offset;
        const auto ms = uint32_t(std::max(0.0, sample / (kRate / 1000)));
        const uint32_t gray = ms ^ (ms >> 1);
        std::vector<XRectangle> white;
        std::vector<XRectangle> black;
        for (int b = 0; b < kBits; ++b) {
            const XRectangle r{short(b * cell), short(kBandTop), static_cast<unsigned short>(cell), static_cast<unsigned short>(kBandHeight)};
            ((gray >> (kBits - 1 - b)) & 1 ? white : black).push_back(r);
        }
        XSetForeground(dpy, scene->gc, 0xffffff);
        XFillRectangles(dpy, scene->win, scene->gc, white.data(), int(white.size()));
        XSetForeground(dpy, scene->gc, 0x000000);
        XFillRectangles(dpy, scene->win, scene->gc, black.data(), int(black.size()));
        const int top = kBandTop + kBandHeight + 40;
        XSetForeground(dpy, scene->gc, 0x202020);
        XFillRectangle(dpy, scene->win, scene->gc, 0, top, kWidth, kHeight - top);
        XSetForeground(dpy, scene->gc, 0x3070c0);
        XFillRectangle(dpy, scene->win, scene->gc, int((tick * 8) % (kWidth - 200)),
                       int(top + 150 + 120 * std::sin(tick / 40.0)), 200, 200);
        XSync(dpy, False);
    }
    stop.store(true);
    sound.join();
    XCloseDisplay(dpy);
    return failed.load() ? 1 : 0;
}

// ---- Reading the slots back ------------------------------------------------------

// A sound as floats, and the movie time (or the recording's own) of its first sample.
struct Sound {
    std::vector<float> s;
    double start = 0;
};

Sound toSound(const QByteArray& pcm, double start)
{
    Sound out;
    out.start = start;
    const auto* p = reinterpret_cast<const int16_t*>(pcm.constData());
    out.s.resize(size_t(pcm.size() / 2));
    for (size_t i = 0; i < out.s.size(); ++i)
        out.s[i] = float(p[i]) / 32768.0f;
    return out;
}

// The Hann-windowed DFT of `length` samples from `from` at `hz`, by a table.
struct Probe {
    std::vector<float> re;
    std::vector<float> im;
    Probe(double hz, long length)
    {
        re.resize(size_t(length));
        im.resize(size_t(length));
        for (long n = 0; n < length; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / double(length));
            re[size_t(n)] = float(w * std::cos(2 * M_PI * hz * double(n) / kRate));
            im[size_t(n)] = float(-w * std::sin(2 * M_PI * hz * double(n) / kRate));
        }
    }
    // The tone's amplitude (of full scale) and phase in the window from `from`.
    std::complex<double> at(const Sound& x, long from) const
    {
        const long length = long(re.size());
        if (from < 0 || from + length > long(x.s.size()))
            return {};
        const float* p = x.s.data() + from;
        float a = 0, b = 0;
        for (long n = 0; n < length; ++n) {
            a += p[n] * re[size_t(n)];
            b += p[n] * im[size_t(n)];
        }
        return std::complex<double>(a, b) * (4.0 / double(length));
    }
};

struct VoiceProbes {
    std::vector<Probe> low;
    std::vector<Probe> high;
    explicit VoiceProbes(int voice)
    {
        for (int d = 0; d < kDigits; ++d) {
            low.emplace_back(kVoices[size_t(voice)].low + kStep * d, kWindow);
            high.emplace_back(kVoices[size_t(voice)].high + kStep * d, kWindow);
        }
    }
};

// The strongest of `probes` in the window from `from`, and its amplitude over the second strongest's.
struct Digit {
    int value = -1;
    double amplitude = 0;
    double margin = 0;
};

Digit strongest(const std::vector<Probe>& probes, const Sound& x, long from)
{
    Digit d;
    double second = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
        const double a = std::abs(probes[i].at(x, from));
        if (a > d.amplitude) {
            second = d.amplitude;
            d.amplitude = a;
            d.value = int(i);
        } else if (a > second) {
            second = a;
        }
    }
    d.margin = second > 0 ? d.amplitude / second : 1e9;
    return d;
}

// A run of (at least three) hops that tell the same slot.
struct Run {
    long slot = 0;
    long from = 0; // first hop
    long hops = 0;
    double centre() const { return double(from + hops / 2.0) * kHop + kWindow / 2.0 - kHop / 2.0; } // in samples
};

// Where a slot begins in the sound (seconds), and the played second it begins at.
struct Boundary {
    double at = 0;
    double played = 0;
};

struct Reading {
    std::vector<Run> runs;
    std::vector<Boundary> boundaries;
    std::vector<std::pair<long, double>> pitch; // slot, relative error
};

// The slot expected at `seconds` of the sound (its own time, from `start`).
using Expect = std::function<double(double seconds)>;

Reading readSlots(const Sound& x, int voice, const Expect& expect)
{
    const VoiceProbes probes(voice);
    Reading r;
    const long hops = (long(x.s.size()) - kWindow) / kHop;
    if (hops <= 0)
        return r;
    std::vector<Digit> digits(static_cast<size_t>(hops));
    std::vector<double> amplitudes;
    for (long h = 0; h < hops; ++h) {
        digits[size_t(h)] = strongest(probes.low, x, h * kHop);
        amplitudes.push_back(digits[size_t(h)].amplitude);
    }
    std::sort(amplitudes.begin(), amplitudes.end());
    const double loud = amplitudes[size_t(double(amplitudes.size() - 1) * 0.9)];
    const auto heard = [&](const Digit& d) { return d.amplitude > 0.25 * loud && d.margin > 3; };

    std::optional<Run> last;
    const auto seconds = [&](double sample) { return x.start + sample / kRate; };
    for (long h = 0; h < hops;) {
        if (!heard(digits[size_t(h)])) {
            ++h;
            continue;
        }
        Run run;
        run.from = h;
        const int low = digits[size_t(h)].value;
        while (h < hops && heard(digits[size_t(h)]) && digits[size_t(h)].value == low)
            ++h;
        run.hops = h - run.from;
        // Under 30 ms is a slot's edge or the start of the stream: too little to place.
        if (run.hops < 3)
            continue;
        const double at = seconds(run.centre());
        const double expected = last ? double(last->slot) + (at - seconds(last->centre())) * 10 : expect(at);
        const Digit high = strongest(probes.high, x, long(run.centre()) - kWindow / 2);
        const long told = long(high.value) * kDigits + low;
        run.slot = told + kCycle * std::lround((expected - double(told)) / kCycle);
        r.runs.push_back(run);
        last = run;
    }

    // Where each slot that follows its own slot begins: the window's centre
    // where the two tones are heard alike.
    for (size_t i = 1; i < r.runs.size(); ++i) {
        const Run& a = r.runs[i - 1];
        const Run& b = r.runs[i];
        if (b.slot != a.slot + 1 || a.hops < 4 || b.hops < 4 || b.from - (a.from + a.hops) > 1)
            continue;
        const Probe& pa = probes.low[size_t(a.slot % kDigits)];
        const Probe& pb = probes.low[size_t(b.slot % kDigits)];
        const auto lead = [&](long centre) {
            return std::norm(pa.at(x, centre - kWindow / 2)) - std::norm(pb.at(x, centre - kWindow / 2));
        };
        const long coarse = (a.from + a.hops) * kHop + kWindow / 2 - kHop / 2;
        long lo = coarse - 2 * kHop;
        long hi = coarse + 2 * kHop;
        double glo = lead(lo);
        double ghi = lead(hi);
        if (!(glo > 0 && ghi < 0))
            continue;
        while (hi - lo > 1) {
            const long mid = (lo + hi) / 2;
            const double g = lead(mid);
            (g > 0 ? lo : hi) = mid;
            (g > 0 ? glo : ghi) = g;
        }
        const double cross = double(lo) + glo / (glo - ghi);
        r.boundaries.push_back({seconds(cross), double(b.slot) / 10});
    }

    // The pitch: how far the lower tone's phase turns over 20 ms beyond its
    // nominal pitch's (unambiguous within 25 Hz: 0.7 % at 3.7 kHz).
    for (const Run& run : r.runs) {
        if (run.hops < 7)
            continue;
        const long centre = long(run.centre());
        constexpr long kHalf = 1440;
        constexpr long kLag = 960;
        const double hz = lowPitch(voice, run.slot);
        const Probe p(hz, kHalf);
        const auto first = p.at(x, centre - kLag / 2 - kHalf / 2);
        const auto second = p.at(x, centre + kLag / 2 - kHalf / 2);
        // Each window's phase is counted from its own start.
        const double nominal = 2 * M_PI * hz * double(kLag) / kRate;
        const double turned = std::arg(second * std::conj(first) * std::polar(1.0, -nominal));
        r.pitch.emplace_back(run.slot, turned / nominal);
    }
    return r;
}

struct Counts {
    double lost = 0;
    std::vector<std::pair<long, long>> lostSlots; // first, last of each stretch lost
    double repeated = 0;
    double outOfOrder = 0;
    double offPitch = 0;
    double worstPitch = 0;
};

// Slots from `first` to `last`: those heard for under 40 ms are lost; a run of
// a slot heard before other slots came is repeated, as is more than 140 ms of
// one slot; a run of a slot first heard after a later one is out of order.
Counts count(const Reading& r, long first, long last)
{
    Counts c;
    std::map<long, long> heard;
    std::set<long> seen;
    long latest = std::numeric_limits<long>::min();
    std::optional<long> previous;
    for (const Run& run : r.runs) {
        if (run.slot < first || run.slot > last)
            continue;
        const double secs = double(run.hops) * kHop / kRate;
        if (seen.count(run.slot) && previous != run.slot) {
            c.repeated += secs;
        } else {
            if (!seen.count(run.slot) && run.slot < latest)
                c.outOfOrder += secs;
            heard[run.slot] += run.hops;
        }
        seen.insert(run.slot);
        latest = std::max(latest, run.slot);
        previous = run.slot;
    }
    for (long s = first; s <= last; ++s) {
        const long hops = heard.count(s) ? heard[s] : 0;
        if (hops < 4) {
            c.lost += 0.1;
            if (!c.lostSlots.empty() && c.lostSlots.back().second == s - 1)
                c.lostSlots.back().second = s;
            else
                c.lostSlots.emplace_back(s, s);
        }
        else if (hops > 14)
            c.repeated += double(hops - 10) * kHop / kRate;
    }
    for (const auto& [slot, error] : r.pitch) {
        if (slot < first || slot > last)
            continue;
        if (std::abs(error) > kPitchTolerance)
            c.offPitch += 0.1;
        if (std::abs(error) > std::abs(c.worstPitch))
            c.worstPitch = error;
    }
    return c;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The picture's clock: for each picture, its time in the movie and the played
// second it shows less that time; smoothed per second of the movie.
struct PictureClock {
    std::map<long, double> ahead; // movie second, median (played - movie time)
    double firstPlayed = NAN;
    double lastPlayed = NAN;
    double firstTime = NAN;
    double lastTime = NAN;
    size_t pictures = 0;
    size_t read = 0;

    std::optional<double> aheadAt(double t) const
    {
        if (ahead.empty())
            return std::nullopt;
        auto it = ahead.lower_bound(long(std::floor(t)));
        if (it == ahead.end())
            --it;
        return it->second;
    }
};

PictureClock readPictureClock(const QString& movie)
{
    PictureClock clock;
    std::vector<double> pts;
    for (const auto& l : probeStream(movie, QStringLiteral("v:0"), QStringLiteral("packet=pts_time")).split('\n'))
        if (!l.trimmed().isEmpty())
            pts.push_back(l.trimmed().toDouble());
    std::sort(pts.begin(), pts.end());
    const QString band = QStringLiteral("crop=iw:ih*%1/%2:0:ih*%3/%2,scale=%4:1:flags=area,format=gray")
                             .arg(kBandHeight)
                             .arg(kHeight)
                             .arg(kBandTop)
                             .arg(kBits);
    const QByteArray cells = run(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                  QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                  QStringLiteral("passthrough"), QStringLiteral("-vf"), band, QStringLiteral("-f"),
                                  QStringLiteral("rawvideo"), QStringLiteral("-")});
    clock.pictures = std::min(pts.size(), size_t(cells.size() / kBits));
    std::map<long, std::vector<double>> perSecond;
    std::vector<std::pair<double, double>> all;
    for (size_t i = 0; i < clock.pictures; ++i) {
        uint32_t gray = 0;
        for (int b = 0; b < kBits; ++b)
            gray = (gray << 1) | (uint8_t(cells[qsizetype(i * kBits + size_t(b))]) > 128 ? 1u : 0u);
        uint32_t ms = gray;
        for (uint32_t shift = gray >> 1; shift; shift >>= 1)
            ms ^= shift;
        if (ms == 0)
            continue;
        all.emplace_back(pts[i], double(ms) / 1000);
    }
    // A picture read while the band was half drawn is far from its neighbours: left out.
    for (size_t i = 0; i < all.size(); ++i) {
        const double ahead = all[i].second - all[i].first;
        std::vector<double> near;
        for (size_t j = i >= 5 ? i - 5 : 0; j < std::min(all.size(), i + 6); ++j)
            near.push_back(all[j].second - all[j].first);
        if (std::abs(ahead - median(near)) > 0.05)
            continue;
        ++clock.read;
        perSecond[long(std::floor(all[i].first))].push_back(ahead);
        if (std::isnan(clock.firstTime)) {
            clock.firstTime = all[i].first;
            clock.firstPlayed = all[i].second;
        }
        clock.lastTime = all[i].first;
        clock.lastPlayed = all[i].second;
    }
    for (const auto& [s, v] : perSecond)
        clock.ahead[s] = median(v);
    return clock;
}

// Medians of `values` (at, value) over [from, to).
double medianIn(const std::vector<std::pair<double, double>>& values, double from, double to)
{
    std::vector<double> in;
    for (const auto& [at, v] : values)
        if (at >= from && at < to)
            in.push_back(v);
    return median(in);
}

void printCounts(const char* what, const Counts& c)
{
    std::printf("%s lost %.1f s, repeated %.2f s, out of order %.2f s, off pitch %.1f s (worst %+.3f %%)", what, c.lost,
                c.repeated, c.outOfOrder, c.offPitch, c.worstPitch * 100);
    // Where, in the played signal's seconds.
    for (size_t i = 0; i < c.lostSlots.size() && i < 8; ++i)
        std::printf("%s %.1f-%.1f s", i == 0 ? "; at" : ",", double(c.lostSlots[i].first) / 10,
                    double(c.lostSlots[i].second + 1) / 10);
}

struct LoadSeen {
    double low = 1e9;
    double high = 0;
    void add(double l)
    {
        if (l >= 0) {
            low = std::min(low, l);
            high = std::max(high, l);
        }
    }
};

QString uptime() { return QString::fromLatin1(run(QStringLiteral("uptime"), {})).trimmed(); }

// The movie's figures beside its controls (the microphone's and the output's
// `parec`, begun `recordingLead` seconds before the recording).
int analyse(const QString& movie, const std::array<QByteArray, 2>& controlPcm, double recordingLead, double offsetEvery)
{
    using Kind = MovieProbe::Stream::Kind;
    const MovieProbe::Result probe = MovieProbe::probe(movie);
    std::printf("movie: picture %.2f s, sound %.2f s\n", streamSeconds(probe, Kind::Video),
                streamSeconds(probe, Kind::Audio));
    const PictureClock clock = readPictureClock(movie);
    std::printf("picture clock read in %zu of %zu pictures\n", clock.read, clock.pictures);
    if (clock.read == 0) {
        std::fprintf(stderr, "the picture's clock could not be read\n");
        return 1;
    }
    // The slots the picture shows, less half a second at either end.
    const long first = long(std::ceil(clock.firstPlayed * 10)) + 5;
    const long last = long(std::floor(clock.lastPlayed * 10)) - 5;
    std::printf("slots %ld-%ld (%.1f s) compared\n", first, last, double(last - first + 1) / 10);

    const Sound sound = toSound(soundOf(movie),
                                probeStream(movie, QStringLiteral("a:0"), QStringLiteral("stream=start_time")).toDouble());
    bool ok = true;
    for (int v = 0; v < 2; ++v) {
        const Reading inMovie = readSlots(sound, v, [&](double t) { return (t + clock.aheadAt(t).value_or(0)) * 10; });
        // The control's first slot: about what the first picture shows, less the control's lead.
        const Reading inControl = readSlots(toSound(controlPcm[size_t(v)], 0), v, [&](double t) {
            return (clock.firstPlayed - recordingLead + t) * 10;
        });
        const Counts m = count(inMovie, first, last);
        const Counts c = count(inControl, first, last);
        std::printf("%s:\n", kVoices[size_t(v)].name);
        printCounts("  movie:  ", m);
        std::printf("\n");
        printCounts("  control:", c);
        std::printf("\n");
        ok = ok && m.lost <= c.lost + 0.1 && m.outOfOrder == 0 && m.offPitch == 0;

        // Sound less picture at each slot's beginning, and the beginning in
        // the movie less the same beginning in the control.
        std::map<long, double> inControlAt;
        for (const Boundary& b : inControl.boundaries)
            inControlAt[std::lround(b.played * 10)] = b.at;
        std::vector<std::pair<double, double>> offset;
        std::vector<std::pair<double, double>> againstControl;
        for (const Boundary& b : inMovie.boundaries) {
            const auto ahead = clock.aheadAt(b.at);
            if (b.played * 10 < first || b.played * 10 > last || !ahead)
                continue;
            offset.emplace_back(b.at, b.at - b.played + *ahead);
            if (const auto it = inControlAt.find(std::lround(b.played * 10)); it != inControlAt.end())
                againstControl.emplace_back(b.at, b.at - it->second);
        }
        if (offset.empty()) {
            std::printf("  offset: no slot beginnings read\n");
            ok = false;
            continue;
        }
        const double start = offset.front().first;
        const double end = offset.back().first;
        const double firstMinute = medianIn(offset, start, start + 60);
        const double lastMinute = medianIn(offset, end - 60, end + 1);
        const bool moved = std::abs(lastMinute - firstMinute) > 1.0 / kFps;
        std::printf("  sound - picture: first minute %+.1f ms, last minute %+.1f ms (%+.1f ms; %zu slot beginnings)%s\n",
                    firstMinute * 1000, lastMinute * 1000, (lastMinute - firstMinute) * 1000, offset.size(),
                    moved ? "  OFF" : "");
        ok = ok && !moved;
        // A minute the movie lost whole has no pair: the nearest pairs stand for it.
        const double fromEnd = againstControl.empty() ? end : againstControl.back().first;
        const double fromStart = againstControl.empty() ? start : againstControl.front().first;
        std::printf("  movie - control, first to last minute: %+.1f ms (%zu slot beginnings in both)\n",
                    (medianIn(againstControl, fromEnd - 60, fromEnd + 1)
                     - medianIn(againstControl, fromStart, fromStart + 60))
                        * 1000,
                    againstControl.size());
        if (offsetEvery > 0) {
            std::printf("  sound - picture every %.0f s (ms):", offsetEvery);
            for (double t = start; t < end; t += offsetEvery)
                std::printf(" %+.0f", medianIn(offset, t, t + offsetEvery) * 1000);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// What the program's log told of its sound.
void printTold(const QString& log)
{
    int told = 0;
    for (const QString& line : fileText(log).split(QLatin1Char('\n')))
        if ((line.contains(QStringLiteral("unavailable")) || line.contains(QStringLiteral("could not be written"))
             || line.contains(QStringLiteral("[audio-sync]")) || line.contains(QStringLiteral("no data")))
            && ++told <= 12)
            std::printf("  told: %s\n", qPrintable(line.trimmed()));
    std::fflush(stdout);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scene") == 0)
        return runScene(std::atof(argv[2]));

    QCoreApplication app(argc, argv);
    double secs = 300;
    QString load = QStringLiteral("none");
    double stopEvery = 20;
    double offsetEvery = 0;
    QString source = QStringLiteral(CORVESSA_SOURCE_DIR);
    QString keep;
    QString analyseDir;
    const QStringList loads{QStringLiteral("none"),   QStringLiteral("busy"),    QStringLiteral("build"),
                            QStringLiteral("nice10"), QStringLiteral("stop1.5"), QStringLiteral("stop3")};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == QStringLiteral("--seconds") && value)
            secs = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--load") && value && loads.contains(args[i + 1]))
            load = args[++i];
        else if (args[i] == QStringLiteral("--stop-every") && value)
            stopEvery = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--offset-every") && value)
            offsetEvery = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--source") && value)
            source = args[++i];
        else if (args[i] == QStringLiteral("--keep") && value)
            keep = args[++i];
        else if (args[i] == QStringLiteral("--analyse") && value)
            analyseDir = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--load none|busy|build|nice10|stop1.5|stop3] [--stop-every S] "
                         "[--offset-every S] [--source DIR] [--keep DIR] [--analyse DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(secs >= 30) || !(stopEvery >= 5) || offsetEvery < 0) {
        std::fprintf(stderr, "--seconds must be at least 30 and --stop-every at least 5\n");
        return 2;
    }
    if (!analyseDir.isEmpty()) {
        const QDir kept(analyseDir);
        const int result = analyse(kept.filePath(QStringLiteral("sound_slots.mov")),
                                   {readFile(kept.filePath(QStringLiteral("control-mic.raw"))),
                                    readFile(kept.filePath(QStringLiteral("control-output.raw")))},
                                   readFile(kept.filePath(QStringLiteral("lead.txt"))).trimmed().toDouble(), offsetEvery);
        printTold(kept.filePath(QStringLiteral("recorder.log")));
        return result;
    }
    const double stall = load == QStringLiteral("stop1.5") ? 1.5 : load == QStringLiteral("stop3") ? 3 : 0;

    QTemporaryDir dir;
    const QDir d(dir.path());
    Children children;
    ProgramHome home;
    const QString display = startDesktop(children, d, kWidth, kHeight, kFps, home);
    if (display.isEmpty())
        return 1;
    setProgramDefaults(home, QJsonObject{{QStringLiteral("muteSpeakers"), false},
                                         {QStringLiteral("soundTick"), false},
                                         {QStringLiteral("soundStart"), false},
                                         {QStringLiteral("soundEnd"), false},
                                         {QStringLiteral("soundPause"), false}});
    startSelf(children, {"--scene", std::to_string(secs + 900)});

    std::optional<Load> busy;
    std::optional<BuildLoad> build;
    QStringList wrapper;
    if (load == QStringLiteral("busy") || load == QStringLiteral("nice10"))
        busy.emplace(8, 0);
    if (load == QStringLiteral("nice10"))
        wrapper = {QStringLiteral("nice"), QStringLiteral("-n"), QStringLiteral("10")};
    if (load == QStringLiteral("build")) {
        const QString clone = d.filePath(QStringLiteral("clone"));
        run(QStringLiteral("git"), {QStringLiteral("clone"), QStringLiteral("-q"), source, clone});
        build.emplace(clone, d.filePath(QStringLiteral("clone-build")), 8, d.filePath(QStringLiteral("build.log")));
        if (!QFile::exists(clone + QStringLiteral("/CMakeLists.txt")) || !build->started()) {
            std::fprintf(stderr, "the build of %s could not be started\n", qPrintable(source));
            return 1;
        }
    }
    spin(3);
    std::printf("%.0f s at %dx%d@%d through the program, load %s%s, display %s\n", secs, kWidth, kHeight, kFps,
                qPrintable(load),
                load == QStringLiteral("busy")     ? " (8 busy loops)"
                : load == QStringLiteral("build")  ? " (a -j8 build of a clone from clean, again and again)"
                : load == QStringLiteral("nice10") ? " (the program at nice 10 beside 8 busy loops)"
                : stall > 0 ? qPrintable(QStringLiteral(" (the program stopped for %1 s every %2 s)").arg(stall).arg(stopEvery))
                            : "",
                qPrintable(display));
    std::printf("uptime before: %s\n", qPrintable(uptime()));
    std::fflush(stdout);

    const pid_t program = launchProgram(children, home, wrapper);
    if (program < 0)
        return 1;
    std::array<std::unique_ptr<Control>, 2> controls{
        std::make_unique<Control>(d.filePath(QStringLiteral("control-mic.raw"))),
        std::make_unique<Control>(d.filePath(QStringLiteral("control-output.raw")), QStringLiteral("speakers.monitor"))};
    const auto controlStart = Clock::now();
    for (auto& c : controls)
        if (!c->started()) {
            std::fprintf(stderr, "parec did not start\n");
            endProgram(children, program);
            return 1;
        }
    if (!startRecording(home)) {
        endProgram(children, program);
        return 1;
    }
    const auto begun = Clock::now();
    const double recordingLead = std::chrono::duration<double>(begun - controlStart).count();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
    LoadSeen seen;
    int stalls = 0;
    double nextStall = stopEvery;
    while (elapsed() < secs) {
        if (stall > 0 && elapsed() >= nextStall && nextStall + stall < secs - kStallEnd) {
            kill(program, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
            kill(program, SIGCONT);
            ++stalls;
            nextStall += stopEvery;
        }
        spin(std::min(1.0, secs - elapsed()));
        seen.add(loadAverage());
    }
    const bool saved = stopRecording(home);
    std::array<QByteArray, 2> controlPcm{controls[0]->stop(), controls[1]->stop()};
    endProgram(children, program);
    busy.reset();
    build.reset();
    std::printf("load during (1-minute average, every second): %.1f-%.1f\n", seen.low, seen.high);
    if (stall > 0)
        std::printf("stalls: %d of %.1f s\n", stalls, stall);
    std::printf("uptime after: %s\n", qPrintable(uptime()));
    const QStringList movies = savedMovies(home);
    if (!saved || movies.isEmpty()) {
        std::fprintf(stderr, "the program saved no movie\n");
        return 1;
    }
    const QString movie = movies.last();
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        QFile::copy(movie, QDir(keep).filePath(QStringLiteral("sound_slots.mov")));
        for (const char* name : {"control-mic.raw", "control-output.raw"})
            QFile::copy(d.filePath(QString::fromLatin1(name)), QDir(keep).filePath(QString::fromLatin1(name)));
        QFile::copy(home.log, QDir(keep).filePath(QStringLiteral("recorder.log")));
        QFile lead(QDir(keep).filePath(QStringLiteral("lead.txt")));
        if (lead.open(QIODevice::WriteOnly))
            lead.write(QByteArray::number(recordingLead));
    }

    const int result = analyse(movie, controlPcm, recordingLead, offsetEvery);
    printTold(home.log);
    XSetIOErrorHandler(quietIOError);
    return result;
}
