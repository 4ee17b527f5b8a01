#pragma once

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace corvessa {

class BarElements;

// One row of the toolbar: its controls left to right (right to left in a
// right-to-left language), vertically centred, 2 pt apart. The toolbar shows
// one row at a time, the one of the recording phase; a row rebuilds its
// controls when what they show changes and keeps what it must remember
// between rebuilds.
//
// A row never grows wider than the room its screen leaves (a small screen, a
// large scale, a long language): its wrapped texts narrow first, then go to a
// line beneath the controls; when the controls themselves do not fit, they
// wrap onto further lines, broken at the dividers between their groups where
// they can be, a divider at a line's end left out. Main thread.
class BarRow : public QWidget {
public:
    explicit BarRow(const BarElements& elements, QWidget* parent = nullptr);

    // Builds the row's controls anew from the model and the preferences.
    void refresh();
    // The recording's elapsed time changed: rows that show it update in place.
    virtual void elapsedChanged() {}
    // How far a long save has come changed: the saving row updates in place.
    virtual void saveProgressChanged() {}
    // How many lines the row takes now.
    int lineCount() const;

    static constexpr int spacing = 2;
    static constexpr int lineSpacing = 4;

protected:
    virtual void build() = 0;
    void add(QWidget* element);

    const BarElements& m_elements;

private:
    // Keeps the row at most `room` wide, as above.
    void fit(int room);
    // The width of `parts` side by side.
    static int widthOf(const std::vector<QWidget*>& parts);
    // The elements holding a wrapped text, and how much narrower they may get.
    std::vector<QWidget*> textElements() const;
    // Puts `lines` of elements into the layout, each line from the leading edge.
    void lay(const std::vector<std::vector<QWidget*>>& lines);
    void clearLines();

    QVBoxLayout* m_lines;
    // Every element in the order the row added them.
    std::vector<QWidget*> m_parts;
};

} // namespace corvessa
