#pragma once

#include <QAccessible>
#include <QStringList>

class QWidget;

namespace corvessa {

// What assistive technology (a screen reader, a switch or keyboard access
// through AT-SPI) may do with a control of the toolbar that the mouse works by
// pressing: the control names its actions (QAccessibleActionInterface's names,
// such as press and show menu) and carries them out. The toolbar never takes
// the keyboard focus, so this is how its menus open without the mouse. A
// widget that implements it gets an accessible interface exposing the actions
// (install() once). Main thread.
class AccessibleActions {
public:
    virtual ~AccessibleActions() = default;

    virtual QAccessible::Role accessibleRole() const = 0;
    virtual QStringList accessibleActions() const = 0;
    virtual void doAccessibleAction(const QString& name) = 0;

    // Registers the interface factory; safe to call again.
    static void install();
};

} // namespace corvessa
