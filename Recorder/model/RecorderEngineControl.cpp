/*
 * Forwards each EngineControl call to one shared RecorderEngine and keeps no state of its own
 * besides that pointer. Callbacks are moved into the engine's public callback members, and gains
 * go to its gains object. Every other call and its result passes straight through, such as stop's
 * optional path and the lists of written files. The mouse-force setting reaches the engine's mouse
 * track only when the engine has one.
 */
#include "model/RecorderEngineControl.h"

#include "engine/compositor/MouseTrack.h"

#include <utility>

namespace corvessa {

RecorderEngineControl::RecorderEngineControl(std::shared_ptr<RecorderEngine> engine)
    : m_engine(std::move(engine))
{
}

// Moves the four callbacks out of the passed set into the engine, which calls them from then on.
// An empty function in the set clears the one the engine held before.
void RecorderEngineControl::setCallbacks(Callbacks callbacks)
{
    m_engine->onEvent = std::move(callbacks.onEvent);
    m_engine->onPauseTierChange = std::move(callbacks.onPauseTierChange);
    m_engine->onMicLevel = std::move(callbacks.onMicLevel);
    m_engine->onSysLevel = std::move(callbacks.onSysLevel);
}

void RecorderEngineControl::setGains(float mic, float sys)
{
    m_engine->gains.setMic(mic);
    m_engine->gains.setSys(sys);
}

void RecorderEngineControl::setMuteSpeakers(bool mute)
{
    m_engine->setMuteSpeakers(mute);
}

std::optional<double> RecorderEngineControl::finishProgress() const
{
    return m_engine->finishProgress();
}

double RecorderEngineControl::effectiveSeconds() const
{
    return m_engine->effectiveSeconds();
}

std::optional<RecorderError> RecorderEngineControl::startInner(const RecorderEngine::Config& config)
{
    return m_engine->startInner(config);
}

void RecorderEngineControl::prepare(const RecorderEngine::Config& config, const std::function<bool()>& wanted)
{
    m_engine->prepare(config, wanted);
}

void RecorderEngineControl::cancelPrepared()
{
    m_engine->cancelPrepared();
}

void RecorderEngineControl::cleanUpAfterFailedStart()
{
    m_engine->cleanUpAfterFailedStart();
}

void RecorderEngineControl::pause(std::function<void()> then, std::optional<MediaTime> at)
{
    m_engine->pause(std::move(then), at);
}

void RecorderEngineControl::resume()
{
    m_engine->resume();
}

std::optional<QString> RecorderEngineControl::stop()
{
    return m_engine->stop();
}

std::vector<QString> RecorderEngineControl::cameraFileURLs() const
{
    return m_engine->cameraFileURLs();
}

std::vector<WrittenFile> RecorderEngineControl::writtenFiles() const
{
    return m_engine->writtenFiles();
}

// When the engine reports no mouse track at that moment, the request is dropped and not kept for a
// later track.
void RecorderEngineControl::setMouseForceDown(std::optional<bool> down)
{
    if (const auto track = m_engine->mouseTrack())
        track->setForceDown(down);
}

} // namespace corvessa
