#include "settings/PageScrollArea.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace corvessa {

PageScrollArea::PageScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Sized here: Qt's own resizing asks the page's height for the width the
    // view has without its vertical scroll bar, which squeezes wrapped text
    // once the bar shows.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own, where nothing would show the keyboard is on it:
    // Tab scrolls to each control it reaches, and Page Up and Page Down that a
    // control leaves alone come up to the page and scroll it.
    setFocusPolicy(Qt::NoFocus);
}

void PageScrollArea::setPage(QWidget* page)
{
    setWidget(page);
    page->installEventFilter(this);
    fitPage();
}

int PageScrollArea::neededWidth() const
{
    const QWidget* page = widget();
    return page ? std::max(page->minimumSizeHint().width(), page->minimumWidth()) : 0;
}

int PageScrollArea::heightAt(int width) const
{
    const QWidget* page = widget();
    const int wanted = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    return std::max({wanted, page->minimumSizeHint().height(), page->minimumHeight()});
}

void PageScrollArea::fitPage()
{
    QWidget* page = widget();
    if (!page || m_fitting)
        return;
    m_fitting = true;
    if (QLayout* layout = page->layout())
        layout->activate();
    const QSize room = maximumViewportSize();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int needed = neededWidth();
    // Each scroll bar takes room from the other direction: settle which show.
    bool across = false;
    bool down = false;
    QSize size;
    for (int pass = 0; pass < 3; ++pass) {
        const QSize view(room.width() - (down ? bar : 0), room.height() - (across ? bar : 0));
        const int width = std::max(view.width(), needed);
        const int height = heightAt(width);
        size = QSize(width, std::max(height, view.height()));
        const bool nowAcross = needed > view.width();
        const bool nowDown = height > view.height();
        if (nowAcross == across && nowDown == down)
            break;
        across = nowAcross;
        down = nowDown;
    }
    if (page->size() != size)
        page->resize(size);
    m_fitting = false;
}

void PageScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitPage();
}

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A row shown or hidden, a text rewrapped: the page's height follows.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fitPage();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace corvessa
