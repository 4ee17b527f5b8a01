#include "toolbar/SourceVisual.h"

#include "model/RecorderModel.h"
#include "prefs/Loc.h"


namespace corvessa {

namespace {
using Tint = SourceVisual::Tint;

// warning without permission, primary while in use, secondary otherwise.
Tint stateTint(bool authorized, bool inUse)
{
    if (!authorized)
        return Tint::warning;
    return inUse ? Tint::primary : Tint::secondary;
}

// The shown name of the listed device whose key is `id`.
template <typename Device>
std::optional<QString> chosenName(const std::vector<Device>& devices, const std::optional<QString>& id,
                                  QString Device::*key, QString Device::*shown)
{
    for (const Device& d : devices) {
        if (id && d.*key == *id)
            return d.*shown;
    }
    return std::nullopt;
}

// "Not Granted" without permission; in use, the chosen device's name (the
// source's own when the device is not listed); else `off`.
void setItemText(SourceVisual& v, bool authorized, bool inUse, const std::optional<QString>& device,
                 const QString& source, const QString& off)
{
    v.deviceName = authorized && inUse;
    if (!authorized)
        v.text = Loc::text(QStringLiteral("Not Granted"));
    else if (inUse)
        v.text = device.value_or(source);
    else
        v.text = off;
}
// While a recording runs, the meter moves only for a microphone it records:
// one switched on, or allowed, after its start is not in the movie.
bool recordsMic(const RecorderModel& m)
{
    return !m.phase().isLive() || m.recMicStarted();
}

} // namespace

SourceVisual SourceVisual::camera(const RecorderModel& m)
{
    const bool authorized = m.cameraAuthorized();
    const bool inUse = m.cameraOn() && authorized;
    SourceVisual v;
    v.symbol = inUse ? QStringLiteral("video.fill") : QStringLiteral("video.slash");
    v.iconTint = v.textTint = stateTint(authorized, inUse);
    if (inUse && m.cameraPreviewHidden())
        v.badge = QStringLiteral("eye.slash.fill");
    const QString name = Loc::text(QStringLiteral("Camera"));
    const auto device = chosenName(m.cameraDevices(), m.cameraID(), &CameraDevice::id, &CameraDevice::name);
    setItemText(v, authorized, inUse, device, name, m.cameraLost() ? Loc::text(QStringLiteral("Not Connected")) : name);
    return v;
}

SourceVisual SourceVisual::microphone(const RecorderModel& m)
{
    const bool authorized = m.micAuthorized();
    const bool inUse = m.micOn() && authorized;
    SourceVisual v;
    if (inUse)
        v.symbol = m.micMuted() ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill");
    else
        v.symbol = QStringLiteral("mic.slash");
    // Muting turns the icon orange; the text keeps its colour.
    v.textTint = stateTint(authorized, inUse);
    v.iconTint = inUse && m.micMuted() ? Tint::orange : v.textTint;
    const QString name = Loc::text(QStringLiteral("Microphone"));
    setItemText(v, authorized, inUse,
                chosenName(m.micDevices(), m.micID(), &AudioDevice::name, &AudioDevice::description), name, name);
    // Nothing was refused: the item says what the settings' Permissions pane says.
    if (m.micServiceDown())
        v.text = Loc::text(QStringLiteral("Sound Server Not Answering"));
    v.meter = Meter{m.micMuted(), inUse && recordsMic(m)};
    return v;
}

SourceVisual SourceVisual::systemAudio(const RecorderModel& m)
{
    const bool authorized = m.sysAuthorized();
    const bool inUse = m.systemAudio() && authorized;
    SourceVisual v;
    v.symbol = inUse ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash");
    v.iconTint = v.textTint = stateTint(authorized, inUse);
    const QString name = Loc::text(QStringLiteral("System Audio"));
    setItemText(v, authorized, false, std::nullopt, name, name);
    // As the microphone's item: the server it comes from is away.
    if (m.micServiceDown()) {
        v.text = Loc::text(QStringLiteral("Sound Server Not Answering"));
        v.iconTint = v.textTint = Tint::warning;
    }
    v.meter = Meter{false, inUse};
    return v;
}

SourceVisual SourceVisual::compactMic(const RecorderModel& m)
{
    const bool authorized = m.micAuthorized();
    const bool active = m.micOn() && authorized;
    const bool muted = m.micMuted();
    SourceVisual v;
    v.symbol = muted || !active ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill");
    v.iconTint = !authorized ? Tint::warning : muted ? Tint::orange : active ? Tint::primary : Tint::secondary;
    v.textTint = v.iconTint;
    v.meter = Meter{muted, active && recordsMic(m)};
    return v;
}

SourceVisual SourceVisual::compactSystem(const RecorderModel& m)
{
    const bool authorized = m.sysAuthorized();
    const bool active = m.systemAudio() && authorized;
    SourceVisual v;
    v.symbol = active ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill");
    v.iconTint = v.textTint = stateTint(authorized, active);
    v.meter = Meter{false, active};
    return v;
}

} // namespace corvessa
