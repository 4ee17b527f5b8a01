#pragma once

#include "settings/SettingsPane.h"
#include "settings/SettingsServices.h"

#include <QMainWindow>

#include <vector>

class QFrame;
class QStackedWidget;

namespace corvessa {

class Prefs;
class SettingsTabStrip;
class SettingsView;

// The settings window itself: a strip of ten pane buttons over the page of
// the chosen pane, titled after it, laid out right to left in a right-to-left
// language. Esc and the close button only hide it. From the keyboard the pane
// buttons are one stop of the Tab chain, moved along with the arrow keys, and
// Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Page Down and Ctrl+Page Up step through the
// panes from anywhere in the window. It is built whole, in the interface
// language of the moment; a language change replaces it (SettingsWindow).
// Every pane has the same size, so the window keeps its size while the panes
// change. Main thread.
class SettingsFrameWindow : public QMainWindow {
    Q_OBJECT
public:
    SettingsFrameWindow(Prefs& prefs, const SettingsServices& services, QWidget* parent = nullptr);

    void selectPane(SettingsPane pane);
    SettingsPane selectedPane() const;
    int selectedIndex() const;
    SettingsTabStrip* tabStrip() const { return m_tabs; }
    SettingsView* view(SettingsPane pane) const { return m_views[SettingsPanes::index(pane)]; }
    // Sizes the window to fit `room` (the screen's free area less the window
    // manager's frame): wide enough for every pane's controls and the pane
    // buttons in one row where the room allows; the pages give up what is
    // missing, and scroll.
    void fitInto(const QSize& room);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The pane `steps` away from the chosen one, round the end.
    void step(int steps);

    SettingsTabStrip* m_tabs = nullptr;
    QFrame* m_rule = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::vector<SettingsView*> m_views;
};

} // namespace corvessa
