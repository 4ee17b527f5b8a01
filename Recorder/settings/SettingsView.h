#pragma once

#include "settings/SettingsPane.h"
#include "settings/SettingsServices.h"

#include <QWidget>

namespace corvessa {

class PageScrollArea;
class Prefs;

// One pane of the settings window: its rows in a scrolling column, of the
// shared width and 480 points high where the screen has room for that. The recording, cursor and camera panes are
// locked while a recording runs: a banner says why and the rows are disabled
// and drawn faint. Main thread.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsPane pane, Prefs& prefs, const SettingsServices& services, QWidget* parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    // The pane's rows (the widget inside the scrolling column).
    QWidget* content() const { return m_content; }
    bool isLocked() const;
    // The width this pane's rows need to show every control and title whole.
    int neededWidth() const;
    // The size of the scrolling view; what is taller or wider than it scrolls.
    void setPageSize(const QSize& size);
    QSize pageSize() const;
    PageScrollArea* page() const { return m_scroll; }

private:
    QWidget* makeContent(const SettingsServices& services);
    void refreshLock();

    SettingsPane m_pane;
    Prefs& m_prefs;
    PageScrollArea* m_scroll = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace corvessa
