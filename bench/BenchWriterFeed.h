#pragma once

// What the benchmarks of the movie writer alone share: the settings of a
// movie with 48 kHz stereo sound, and the engine's way of feeding it in real
// time: a picture the writer is not ready for is dropped, sound it is not
// ready for waits, the mix running 0.35 s behind real time, and at the stop
// the rest of the sound goes in for as long as the writer takes it.

#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"
#include "platform/MovieWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

namespace benchrig {

constexpr int64_t kWriterRate = 48000;
constexpr int64_t kMixChunk = 480;                   // the mixer's 10 ms blocks
constexpr int64_t kMixLag = kWriterRate * 35 / 100; // the mix runs 0.35 s behind real time

inline corvessa::MovieWriter::Settings writerSettings(const QString& path, int width, int height, int fps)
{
    corvessa::MovieWriter::Settings s;
    s.path = path;
    corvessa::MovieWriter::VideoSettings v;
    v.width = width;
    v.height = height;
    v.expectedFrameRate = fps;
    v.averageBitRate = 6000000;
    v.colorTags = true;
    s.video = v;
    s.audio = corvessa::MovieWriter::AudioSettings{};
    return s;
}

struct WriterFeed {
    int taken = 0;
    int dropped = 0;
    int droppedInARowMost = 0; // pictures given up one after another, at the most
    int refusals = 0;          // the sound found the writer not ready
    int64_t waitingMost = 0;   // sample frames of sound left waiting at the most
    int64_t waitingAtEnd = 0;  // and when the pictures ended
    double fedSeconds = 0;     // wall clock
};

// Feeds `frames` pictures (`picture(i)`) at `fps` in real time with a 440 Hz
// tone, from movie time `start`; then, when `soundToTheEnd`, the rest of the
// sound as the engine's stop gives it (for at most 10 s). `beforeEach(i)`, if
// given, runs at each picture's time before it is offered.
inline WriterFeed feedInRealTime(corvessa::MovieWriter& w, corvessa::MediaTime start, int frames, int fps,
                                 const std::function<corvessa::PixelBufferRef(int)>& picture, bool soundToTheEnd,
                                 const std::function<void(int)>& beforeEach = {})
{
    using namespace corvessa;
    using Clock = std::chrono::steady_clock;
    WriterFeed f;
    int64_t soundDone = 0;
    const auto appendSound = [&] {
        SampleBuffer a = SampleBuffer::audio(AudioFormat::floatFormat(double(kWriterRate), 2), size_t(kMixChunk),
                                             start + MediaTime(soundDone, int32_t(kWriterRate)));
        float* d = a.floatData(0);
        for (int64_t k = 0; k < kMixChunk; ++k)
            d[2 * k] = d[2 * k + 1] =
                0.2f * float(std::sin(2 * M_PI * 440 * double(soundDone + k) / double(kWriterRate)));
        w.append(MovieWriter::Input::Audio, a);
        soundDone += kMixChunk;
    };
    const auto t0 = Clock::now();
    int droppedInARow = 0;
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
        if (beforeEach)
            beforeEach(i);
        if (w.isReadyForMoreMediaData(MovieWriter::Input::Video)
            && w.append(MovieWriter::Input::Video, SampleBuffer::video(picture(i), start + MediaTime(i, fps),
                                                                       MediaTime(1, fps)))) {
            ++f.taken;
            droppedInARow = 0;
        } else {
            ++f.dropped;
            f.droppedInARowMost = std::max(f.droppedInARowMost, ++droppedInARow);
        }
        const int64_t due = std::max<int64_t>(0, int64_t(i + 1) * kWriterRate / fps - kMixLag);
        while (soundDone + kMixChunk <= due) {
            if (!w.isReadyForMoreMediaData(MovieWriter::Input::Audio)) {
                ++f.refusals;
                break;
            }
            appendSound();
        }
        f.waitingMost = std::max(f.waitingMost, due - soundDone);
    }
    f.fedSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.waitingAtEnd = std::max<int64_t>(0, int64_t(frames) * kWriterRate / fps - kMixLag) - soundDone;
    const auto stopAt = Clock::now();
    while (soundToTheEnd && soundDone < int64_t(frames) * kWriterRate / fps
           && Clock::now() - stopAt < std::chrono::seconds(10)) {
        if (w.isReadyForMoreMediaData(MovieWriter::Input::Audio))
            appendSound();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f;
}

// Ends the movie at `end` and finishes it; the seconds the finish took.
inline double finishWriting(corvessa::MovieWriter& w, corvessa::MediaTime end)
{
    const auto f0 = std::chrono::steady_clock::now();
    w.markAsFinished(corvessa::MovieWriter::Input::Video);
    w.markAsFinished(corvessa::MovieWriter::Input::Audio);
    w.endSession(end);
    std::promise<void> done;
    w.finishWriting([&done] { done.set_value(); });
    done.get_future().wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
}

} // namespace benchrig
