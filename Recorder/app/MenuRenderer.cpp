/*
 * Turns a tree of MenuNodes into QActions and QMenus on a menu or menu bar, replacing what an
 * earlier pass built there. Both render overloads clear the owner, drop the submenus an earlier
 * pass tagged, work out every title of one level together so that access keys differ among
 * siblings, then add the entries one by one. A submenu entry recurses through render, or through
 * attach when it has a provider, which builds it again on each aboutToShow. The menu bar always
 * gets access keys.
 */
#include "app/MenuRenderer.h"

#include "app/Mnemonics.h"
#include "prefs/KeyBinding.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace corvessa {

namespace {

// Marks the submenus made here, so a rebuild removes exactly those.
constexpr const char* kRendered = "corvessaRenderedMenu";

// Doubles each ampersand so Qt draws it rather than taking the next letter as an access key: "Save
// & Quit" becomes "Save && Quit".
QString shownTitle(const QString& title)
{
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void dropRenderedSubmenus(QWidget* owner)
{
    // clear() removes the actions but leaves submenus parented to the owner; only the tagged ones
    // are deleted, so child menus made elsewhere stay.
    for (QMenu* sub : owner->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        if (sub->property(kRendered).toBool())
            sub->deleteLater();
    }
}

// The titles as drawn: with an access key each when `keys`, else with their
// ampersands shown.
QStringList shownTitles(const MenuNodes& entries, bool keys)
{
    QStringList titles;
    QStringList names;
    for (const MenuNode& entry : entries) {
        // A separator gets an empty title: it takes no access key and keeps the titles' indices in
        // step with the entries.
        titles << (entry.separator ? QString() : entry.title);
        names << entry.identifier;
    }
    if (keys)
        return Mnemonics::mark(titles, names);
    for (QString& title : titles)
        title = shownTitle(title);
    return titles;
}

void addEntry(QWidget* owner, const MenuNode& entry, const QString& title, bool keys)
{
    if (entry.separator) {
        // A separator is only added inside a QMenu; on a menu bar it is skipped.
        if (auto* menu = qobject_cast<QMenu*>(owner))
            menu->addSeparator();
        return;
    }
    if (entry.isSubmenu) {
        // Parented to the owner and tagged, so the owner's next rebuild deletes it.
        auto* sub = new QMenu(title, owner);
        sub->setProperty(kRendered, true);
        sub->setObjectName(entry.identifier);
        sub->menuAction()->setObjectName(entry.identifier);
        sub->setEnabled(entry.enabled);
        if (entry.provider)
            MenuRenderer::attach(sub, entry.provider, keys);
        else
            MenuRenderer::render(sub, entry.submenu, keys);
        owner->addAction(sub->menuAction());
        return;
    }
    auto* action = new QAction(owner);
    KeyBinding::setMenuKey(*action, title, entry.keyText);
    action->setObjectName(entry.identifier);
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    action->setEnabled(entry.enabled);
    if (entry.action) {
        // The lambda holds its own copy of the entry's function, so it does not rely on the
        // MenuNodes outliving the call; the action as context ends the connection with the action.
        QObject::connect(action, &QAction::triggered, action, [run = entry.action] { run(); });
    }
    owner->addAction(action);
}

} // namespace

void MenuRenderer::render(QMenu* menu, const MenuNodes& entries, bool keys)
{
    menu->clear();
    dropRenderedSubmenus(menu);
    const QStringList titles = shownTitles(entries, keys);
    for (size_t i = 0; i < entries.size(); ++i)
        addEntry(menu, entries[i], titles[qsizetype(i)], keys);
}

void MenuRenderer::render(QMenuBar* bar, const MenuNodes& entries)
{
    bar->clear();
    dropRenderedSubmenus(bar);
    const QStringList titles = shownTitles(entries, true);
    for (size_t i = 0; i < entries.size(); ++i)
        addEntry(bar, entries[i], titles[qsizetype(i)], true);
}

void MenuRenderer::attach(QMenu* menu, std::function<MenuNodes()> provider, bool keys)
{
    render(menu, provider(), keys);
    // The provider is copied into the lambda, so every opening of the menu builds it from fresh
    // nodes.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, provider, keys] { render(menu, provider(), keys); });
}

} // namespace corvessa
