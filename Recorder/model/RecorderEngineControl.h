/*
 * Declares the adapter through which the model drives a RecorderEngine behind the EngineControl
 * interface; each override forwards to the held engine.
 */
#pragma once

#include "engine/RecorderEngine.h"
#include "model/EngineControl.h"

#include <memory>

namespace corvessa {

// The recording engine behind the model's engine interface.
class RecorderEngineControl final : public EngineControl {
public:
    // With no argument it builds a fresh engine through RecorderEngine::create(). Callers may
    // instead pass an engine they also hold, since ownership is shared.
    explicit RecorderEngineControl(std::shared_ptr<RecorderEngine> engine = RecorderEngine::create());

    // Gives direct access that goes around the interface. It dereferences m_engine, so the engine
    // passed in must not be null.
    RecorderEngine& engine() { return *m_engine; }

    void setCallbacks(Callbacks callbacks) override;
    void setGains(float mic, float sys) override;
    void setMuteSpeakers(bool mute) override;
    double effectiveSeconds() const override;
    std::optional<double> finishProgress() const override;
    std::optional<RecorderError> startInner(const RecorderEngine::Config& config) override;
    void prepare(const RecorderEngine::Config& config, const std::function<bool()>& wanted) override;
    void cancelPrepared() override;
    void cleanUpAfterFailedStart() override;
    void pause(std::function<void()> then, std::optional<MediaTime> at) override;
    void resume() override;
    std::optional<QString> stop() override;
    std::vector<QString> cameraFileURLs() const override;
    std::vector<WrittenFile> writtenFiles() const override;
    void setMouseForceDown(std::optional<bool> down) override;

private:
    std::shared_ptr<RecorderEngine> m_engine;
};

} // namespace corvessa
