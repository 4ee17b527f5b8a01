#pragma once

#include "platform/AudioCaptureStream.h"

#include <QString>

#include <memory>
#include <mutex>

namespace corvessa {

struct ScreenDelivery;

// A screen stream's running microphone, which the next stream of the same
// recording can take over without stopping it: a capture stream opened afresh
// times its first buffer from one measurement and keeps to it (under load that
// can be tens of milliseconds off for a minute), and on a source made of an
// output's monitor it gives, for about a second, sound the output rendered up
// to its latency ahead. Any thread; the route has its own lock.
struct ScreenMicrophone {
    // Where the buffers go: the output of the stream that holds the microphone.
    struct Route {
        std::mutex mutex;
        std::shared_ptr<ScreenDelivery> to;
    };

    std::unique_ptr<AudioCaptureStream> stream;
    std::shared_ptr<Route> route;
    QString device; // the source asked for; empty for the default one

    explicit operator bool() const { return stream != nullptr; }
    void stop()
    {
        if (auto s = std::move(stream))
            s->stop();
    }
};

} // namespace corvessa
