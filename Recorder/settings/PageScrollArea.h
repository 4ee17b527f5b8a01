#pragma once

#include <QScrollArea>

namespace corvessa {

// The scrolling view of one settings page. The page keeps its full height
// for the width it is given (wrapped text is never squeezed) and never gets
// narrower than its controls need: what does not fit the view, in either
// direction, is reached with a scroll bar, or from the keyboard by Tab and by
// Page Up and Page Down. Main thread.
class PageScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit PageScrollArea(QWidget* parent = nullptr);

    // Takes `page` as the scrolled widget.
    void setPage(QWidget* page);
    // The width the page needs to show every control whole.
    int neededWidth() const;
    // Sizes the page to the view: as wide as the view but never narrower than
    // it needs, and as high as its contents at that width (at least the view).
    void fitPage();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int heightAt(int width) const;
    bool m_fitting = false;
};

} // namespace corvessa
