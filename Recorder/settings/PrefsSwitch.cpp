/*
 * A checkbox bound to one boolean preference: it shows the stored value as it changes and writes
 * each toggle back.
 */
#include "settings/PrefsSwitch.h"

#include "prefs/Prefs.h"
#include "settings/PrefsWatch.h"

#include <QSignalBlocker>

namespace corvessa {

PrefsSwitch::PrefsSwitch(Prefs& prefs, Prefs::Key key, QWidget* parent)
    : QCheckBox(parent)
{
    setObjectName(Prefs::name(key));
    PrefsWatch::on(this, prefs, {key}, [this, &prefs, key] {
        // Blocking signals keeps this update from firing toggled and writing the same value back.
        const QSignalBlocker block(this);
        setChecked(std::get<bool>(prefs.value(key)));
    });
    connect(this, &QCheckBox::toggled, this, [&prefs, key](bool on) { prefs.set(key, on); });
}

} // namespace corvessa
