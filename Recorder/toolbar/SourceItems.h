#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace corvessa {

class BarElements;
struct SourceVisual;

// The toolbar's camera, microphone and system-audio items, each a tile with
// its icon, name and level and a menu, and the compact row's audio controls.
// Built afresh from the model each time a row is. Main thread.
class SourceItems {
public:
    explicit SourceItems(const BarElements& elements);

    QWidget* cameraItem() const;
    QWidget* micItem() const;
    QWidget* systemItem() const;
    QWidget* compactAudio(bool isMic) const;

    // How a source item's name is shown: its text, size and width.
    struct FittedName {
        QString text;
        double points = 12;
        int width = 0;
    };
    static constexpr double namePoints = 12;
    static constexpr double smallestNamePoints = 10;
    // The name in `width` points at 12 pt, or a little smaller when that fits
    // it; a name too long for even that (a long translation) is never cut but
    // takes, at the smallest size, the width it needs.
    static FittedName fitName(const QString& text, const QFont& font, int width);

private:
    static constexpr int narrowestName = 54;
    static constexpr int widestName = 104;
    // The width a source item's name is framed in (54 to 104 pt).
    int nameWidth(const QString& text) const;
    // The width of an item whose name takes `nameWidth`.
    static int itemWidth(int nameWidth);
    // A source item's name, fitted as fitName() says; a device's name is first
    // cut with "…" to the widest a name is given.
    QLabel* nameLabel(const SourceVisual& visual, const QColor& colour) const;

    const BarElements& m_elements;
};

} // namespace corvessa
