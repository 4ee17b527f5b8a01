/*
 * Moves a screen stream's frames, microphone buffers, move notices and end onto a serial queue.
 * Each queued task holds a shared_ptr to the delivery, so the delivery outlives the stream. Two
 * locks split the work: queueMutex with `closed` decides whether anything may still be queued, and
 * callMutex with `stopped` guards each output call. startMicrophone() opens a microphone, or
 * reroutes an adopted one, whose callback forwards each buffer into microphone().
 */
#include "platform/ScreenDelivery.h"

#include "platform/AudioInput.h"
#include "platform/AudioInputError.h"

namespace corvessa {

void ScreenDelivery::stop()
{
    {
        // Closing comes first, so no new task is queued. Taking callMutex afterwards waits out any
        // output call in progress, because every task holds callMutex across its call. Tasks
        // already queued then find `stopped` set and do nothing.
        std::lock_guard lock(queueMutex);
        closed = true;
    }
    // callMutex is recursive, so an output callback that calls stop() on the queue thread takes it
    // again without deadlock.
    std::lock_guard lock(callMutex);
    stopped = true;
}

bool ScreenDelivery::enqueue(std::function<void()> work)
{
    std::lock_guard lock(queueMutex);
    if (closed)
        return false;
    queue->async(std::move(work));
    return true;
}

void ScreenDelivery::frame(const std::shared_ptr<ScreenDelivery>& self, PixelBufferRef buffer, MediaTime time,
                           MediaTime duration)
{
    buffer->setAttachment(PixelAttachmentKey::FrameStatus, int(FrameStatus::Complete), false);
    buffer->setAttachment(PixelAttachmentKey::ColorPrimaries, ColorTag::PrimariesBT709);
    buffer->setAttachment(PixelAttachmentKey::TransferFunction, ColorTag::TransferSRGB);
    // Only an NV12 video-range buffer gets the YCbCr matrix tag; other formats carry just
    // primaries and transfer.
    if (buffer->format() == PixelFormat::NV12VideoRange)
        buffer->setAttachment(PixelAttachmentKey::YCbCrMatrix, ColorTag::MatrixBT709);
    SampleBuffer sample = SampleBuffer::video(std::move(buffer), time, duration);
    // The count is raised before queueing, because the task may run and lower it before enqueue()
    // returns.
    self->pending.fetch_add(1);
    const bool queued = self->enqueue([self, sample = std::move(sample)] {
        {
            std::lock_guard lock(self->callMutex);
            if (!self->stopped && self->output.onScreen)
                self->output.onScreen(sample);
        }
        self->pending.fetch_sub(1);
    });
    // A refused frame undoes its pending count, and `delivered` counts only frames that were
    // actually queued.
    if (queued)
        self->delivered.fetch_add(1);
    else
        self->pending.fetch_sub(1);
}

void ScreenDelivery::microphone(const std::shared_ptr<ScreenDelivery>& self, SampleBuffer sample)
{
    self->enqueue([self, sample = std::move(sample)] {
        std::lock_guard lock(self->callMutex);
        if (!self->stopped && self->output.onMicrophone)
            self->output.onMicrophone(sample);
    });
}

void ScreenDelivery::ended(const std::shared_ptr<ScreenDelivery>& self, RecorderError error)
{
    self->enqueue([self, error = std::move(error)] {
        std::lock_guard lock(self->callMutex);
        // Whether stop() ran or an earlier end was already reported, returning here makes onStop
        // fire at most once.
        if (self->stopped)
            return;
        // A stream that stopped by itself delivers nothing more.
        self->stopped = true;
        if (self->output.onStop)
            self->output.onStop(error);
    });
}

void ScreenDelivery::moved(const std::shared_ptr<ScreenDelivery>& self)
{
    self->enqueue([self] {
        std::lock_guard lock(self->callMutex);
        if (!self->stopped && self->output.onMoved)
            self->output.onMoved();
    });
}

std::variant<ScreenMicrophone, RecorderError>
ScreenDelivery::startMicrophone(const std::shared_ptr<ScreenDelivery>& self, AudioInput& input,
                                const ScreenStreamConfig& config, ScreenMicrophone adopted)
{
    // A device id matches even when both ids are empty, which is the default source. Rerouting
    // under the route's lock sends the running stream's buffers to this delivery without reopening
    // it.
    if (adopted && adopted.device == config.microphoneDeviceId) {
        {
            std::lock_guard lock(adopted.route->mutex);
            adopted.route->to = self;
        }
        adopted.stream->resume();
        return adopted;
    }
    // Stops an adopted microphone for another device; when nothing was adopted, its stream is null
    // and nothing happens.
    adopted.stop();
    try {
        AudioInput::StreamRequest request;
        request.source = config.microphoneDeviceId;
        // Not there yet (the sound server starting, the microphone not plugged
        // in): recorded from when it comes, as after a loss.
        request.waitForSource = true;
        ScreenMicrophone mic;
        mic.device = config.microphoneDeviceId;
        mic.route = std::make_shared<ScreenMicrophone::Route>();
        mic.route->to = self;
        mic.stream = input.openSource(request);
        mic.stream->prioritizeDelivery(); // recorded: it must keep up however busy the encoder is
        // The callback captures only the route, not the delivery, which is what lets a later
        // stream take over by changing route->to.
        mic.stream->start([route = mic.route](SampleBuffer buffer) {
            std::shared_ptr<ScreenDelivery> to;
            {
                std::lock_guard lock(route->mutex);
                to = route->to;
            }
            microphone(to, std::move(buffer));
        });
        return mic;
    } catch (const AudioInputError& e) {
        return screenCaptureError(ScreenCaptureErrorCode::MicrophoneUnavailable,
                                  QStringLiteral("The microphone could not be started: ") + e.detail());
    } catch (const std::exception& e) {
        return screenCaptureError(ScreenCaptureErrorCode::MicrophoneUnavailable,
                                  QStringLiteral("The microphone could not be started: ") +
                                      QString::fromLocal8Bit(e.what()));
    }
}

// Two configs that both leave capture off never need a new stream, whatever their device ids. With
// capture on in both, ids "" and "hw1" do need one.
bool ScreenDelivery::microphoneChanged(const ScreenStreamConfig& before, const ScreenStreamConfig& after)
{
    return before.captureMicrophone != after.captureMicrophone ||
           (after.captureMicrophone && before.microphoneDeviceId != after.microphoneDeviceId);
}

} // namespace corvessa
