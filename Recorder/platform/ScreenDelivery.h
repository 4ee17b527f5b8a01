#pragma once

#include "platform/ScreenMicrophone.h"
#include "platform/ScreenSource.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace corvessa {

class AudioCaptureStream;
class AudioInput;

// Hands a screen stream's output to its queue: frames, microphone buffers, an
// area's move and the stream's end. Owned jointly by the stream and every
// delivery in flight, so a stream destroyed mid-delivery is safe; nothing is
// delivered after stop() or after the stream ended by itself. Any thread;
// output calls run on `queue`.
struct ScreenDelivery {
    SerialQueue* queue = nullptr;
    ScreenStreamOutput output;
    std::recursive_mutex callMutex; // held during an output call; stop() takes it
    bool stopped = false;           // guarded by callMutex
    // Nothing is put on `queue` once stopped: a capture left running after
    // its stop (waiting for a server that does not answer) may end after the
    // queue's owner has gone. Held only while a delivery is queued.
    std::mutex queueMutex;
    bool closed = false; // guarded by queueMutex
    std::atomic<int> pending{0};    // frames on the queue not yet handed over
    std::atomic<uint64_t> delivered{0}; // frames handed to the queue

    // No output call starts after this returns, and `queue` is not used again.
    void stop();

    // Tags a picture as a complete BT.709 frame and hands it over.
    static void frame(const std::shared_ptr<ScreenDelivery>& self, PixelBufferRef buffer, MediaTime time,
                      MediaTime duration);
    static void microphone(const std::shared_ptr<ScreenDelivery>& self, SampleBuffer sample);
    static void ended(const std::shared_ptr<ScreenDelivery>& self, RecorderError error);
    static void moved(const std::shared_ptr<ScreenDelivery>& self);

    // Opens the microphone `config` asks for on `input` and starts it, its
    // buffers delivered as microphone(); or, when `adopted` is that microphone,
    // sends its buffers here and resumes it. A microphone not there yet is
    // waited for. An error the stream can report as is.
    static std::variant<ScreenMicrophone, RecorderError> startMicrophone(const std::shared_ptr<ScreenDelivery>& self,
                                                                         AudioInput& input,
                                                                         const ScreenStreamConfig& config,
                                                                         ScreenMicrophone adopted = {});
    // Whether going from `before` to `after` needs another microphone stream.
    static bool microphoneChanged(const ScreenStreamConfig& before, const ScreenStreamConfig& after);

private:
    // Puts `work` on the queue unless stopped; whether it did.
    bool enqueue(std::function<void()> work);
};

} // namespace corvessa
