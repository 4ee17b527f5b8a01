#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QToolButton;

namespace corvessa {

// The pane buttons at the top of the settings window: one per pane, its symbol
// over its title, the chosen one shaded, a ring round it while the keyboard is
// on it. The chosen button is the strip's one stop in the Tab chain; the arrow keys, Home and End move the choice along
// (mirrored in a right-to-left language). Where the window is too narrow for
// one row the buttons wrap onto more rows, each centred, so none is hidden or
// cut. Main thread.
class SettingsTabStrip : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabStrip(QWidget* parent = nullptr);

    void addTab(const QIcon& icon, const QString& title, const QString& name);
    // Shades the button at `index`; it becomes the Tab stop, and takes the
    // focus when the strip had it.
    void setCurrent(int index);
    int current() const { return m_current; }
    int count() const { return int(m_buttons.size()); }
    QToolButton* button(int index) const { return m_buttons.at(size_t(index)); }
    QStringList titles() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // One row of every button.
    QSize sizeHint() const override;
    // The widest button alone.
    QSize minimumSizeHint() const override;

signals:
    // The user picked the button at `index`, by pointer or key.
    void chosen(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where each button goes at `width`, left to right before any mirroring.
    std::vector<QRect> arrange(int width) const;
    // The buttons of each row when rows are filled up to `room`.
    std::vector<std::vector<int>> rows(int room) const;
    QSize buttonSize(int index) const;
    void relayout();
    void choose(int index);

    std::vector<QToolButton*> m_buttons;
    int m_current = -1;
};

} // namespace corvessa
