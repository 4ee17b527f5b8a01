#pragma once

// The recorder model over the program's own services, as the window tests on
// the private server build it. Header only: the test programs that use it link
// the model and the toolbar, the support library does not.
#include "model/RecorderModel.h"
#include "model/RecorderModelDependencies.h"
#include "model/Stealth.h"
#include "platform/core/UserDefaults.h"
#include "prefs/Prefs.h"
#include "toolbar/Confirm.h"

#include <QDir>
#include <QString>

#include <memory>

namespace corvessa::test {

// A start with no microphone, system audio or camera switched on, so the
// machine's devices decide nothing, and recordings going into `folder`.
inline void quietSources(const QString& folder)
{
    Prefs::resetShared();
    UserDefaults& d = UserDefaults::standard();
    d.setBool(QStringLiteral("micOn"), false);
    d.setBool(QStringLiteral("systemAudio"), false);
    d.setBool(QStringLiteral("cameraOn"), false);
    QDir().mkpath(folder);
    Prefs::shared().setSaveFolder(folder);
}

// The model whose windows `stealth` keeps out of recordings and whose
// questions `confirm` asks; a quit ends nothing.
inline std::unique_ptr<RecorderModel> platformModel(std::shared_ptr<Stealth> stealth, std::shared_ptr<Confirm> confirm)
{
    RecorderModelDependencies deps = RecorderModelDependencies::platform();
    deps.stealth = std::move(stealth);
    deps.confirm = std::move(confirm);
    deps.terminate = [] {};
    return std::make_unique<RecorderModel>(std::move(deps));
}

} // namespace corvessa::test
