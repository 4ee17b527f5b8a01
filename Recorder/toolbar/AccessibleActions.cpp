/*
 * Registers one accessibility factory that gives each QWidget also implementing AccessibleActions
 * an interface whose role, action names and actions come from that widget.
 */
#include "toolbar/AccessibleActions.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace corvessa {

namespace {

class ActionsInterface final : public QAccessibleWidget {
public:
    ActionsInterface(QWidget* widget, AccessibleActions& actions)
        : QAccessibleWidget(widget, actions.accessibleRole())
        , m_actions(actions)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString said = QAccessibleWidget::text(t);
        // An input layer over a control speaks with the control's name.
        if (said.isEmpty() && t == QAccessible::Name && widget()->parentWidget())
            said = widget()->parentWidget()->accessibleName();
        return said;
    }

    QStringList actionNames() const override { return m_actions.accessibleActions(); }

    void doAction(const QString& name) override
    {
        // Refused while the widget is disabled, or when the name is not among the actions it lists
        // at that moment.
        if (widget()->isEnabled() && m_actions.accessibleActions().contains(name))
            m_actions.doAccessibleAction(name);
    }

private:
    AccessibleActions& m_actions;
};

QAccessibleInterface* makeInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    auto* actions = dynamic_cast<AccessibleActions*>(object);
    // Returning null for any other object leaves it to Qt's other factories and default
    // interfaces.
    if (!widget || !actions)
        return nullptr;
    return new ActionsInterface(widget, *actions);
}

} // namespace

void AccessibleActions::install()
{
    // The static's initializer runs once, so repeated calls install the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    (void)installed;
}

} // namespace corvessa
