#include "toolbar/BarRow.h"

#include "toolbar/BarElements.h"
#include "toolbar/kit/WrappedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

#include <algorithm>

namespace corvessa {

namespace {

// A divider between groups of controls: what a line may break at.
bool isDivider(const QWidget* w)
{
    return w->objectName() == BarElements::dividerName();
}

// The width the layout gives an element: its size hint, bounded by its
// minimum and maximum (a fixed-size divider has no hint of its own).
int widthIn(const QWidget* w)
{
    const QSize hint = w->sizeHint().expandedTo(w->minimumSizeHint());
    return hint.boundedTo(w->maximumSize()).expandedTo(w->minimumSize()).width();
}

// The wrapped text inside an element, if it holds one.
WrappedText* wrappedTextOf(QWidget* element)
{
    if (auto* text = dynamic_cast<WrappedText*>(element))
        return text;
    for (QLabel* label : element->findChildren<QLabel*>()) {
        if (auto* text = dynamic_cast<WrappedText*>(label))
            return text;
    }
    return nullptr;
}

} // namespace

BarRow::BarRow(const BarElements& elements, QWidget* parent)
    : QWidget(parent)
    , m_elements(elements)
    , m_lines(new QVBoxLayout(this))
{
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(lineSpacing);
}

int BarRow::lineCount() const
{
    return m_lines->count();
}

void BarRow::clearLines()
{
    while (QLayoutItem* line = m_lines->takeAt(0)) {
        if (QLayout* row = line->layout()) {
            // The elements stay: only the lines that held them go.
            while (QLayoutItem* item = row->takeAt(0))
                delete item;
        }
        delete line;
    }
}

void BarRow::refresh()
{
    clearLines();
    for (QWidget* w : std::exchange(m_parts, {})) {
        // Off the bar at once; deleted later, as it may be running a handler.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    build();
    fit(m_elements.rowRoom());
}

void BarRow::add(QWidget* element)
{
    element->setParent(this);
    m_parts.push_back(element);
    // Shown now rather than on a later turn, as the layout would: the row then
    // takes its final size at once instead of growing control by control, each
    // step another resize for the window manager to carry out.
    if (!element->testAttribute(Qt::WA_WState_ExplicitShowHide))
        element->show();
}

int BarRow::widthOf(const std::vector<QWidget*>& parts)
{
    int width = 0;
    int shown = 0;
    for (const QWidget* w : parts) {
        if (w->isHidden())
            continue;
        width += widthIn(w);
        ++shown;
    }
    return width + std::max(0, shown - 1) * spacing;
}

std::vector<QWidget*> BarRow::textElements() const
{
    std::vector<QWidget*> texts;
    for (QWidget* w : m_parts) {
        if (wrappedTextOf(w))
            texts.push_back(w);
    }
    return texts;
}

void BarRow::lay(const std::vector<std::vector<QWidget*>>& lines)
{
    clearLines();
    for (const auto& parts : lines) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(spacing);
        for (QWidget* w : parts)
            line->addWidget(w, 0, Qt::AlignVCenter);
        line->addStretch();
        m_lines->addLayout(line);
    }
    m_lines->activate();
}

void BarRow::fit(int room)
{
    for (QWidget* w : m_parts) {
        if (isDivider(w))
            w->show();
    }
    lay({m_parts});
    const int excess = widthOf(m_parts) - room;
    if (room <= 0 || excess <= 0)
        return;

    // Narrower texts take more lines, down to a width that still reads as a sentence.
    const std::vector<QWidget*> texts = textElements();
    int spare = 0;
    for (QWidget* element : texts)
        spare += std::max(0, wrappedTextOf(element)->width() - WrappedText::narrowest);
    if (excess <= spare) {
        int left = excess;
        for (QWidget* element : texts) {
            WrappedText* text = wrappedTextOf(element);
            const int narrower = std::max(WrappedText::narrowest, text->width() - left);
            left -= text->width() - narrower;
            text->setMaxWidth(narrower);
            if (left <= 0)
                break;
        }
        m_lines->activate();
        return;
    }

    // No room beside the controls: each text goes beneath them, with what
    // stands with it (its symbol, its close button), as wide as the row may be.
    const auto capToRoom = [room](QWidget* element) {
        WrappedText* text = wrappedTextOf(element);
        const int besides = widthIn(element) - text->width();
        text->setMaxWidth(std::max(WrappedText::narrowest, room - besides));
    };
    std::vector<QWidget*> controls;
    for (QWidget* w : m_parts) {
        if (std::find(texts.begin(), texts.end(), w) == texts.end())
            controls.push_back(w);
    }
    for (QWidget* element : texts)
        capToRoom(element);
    if (widthOf(controls) <= room) {
        std::vector<std::vector<QWidget*>> lines{controls};
        if (!texts.empty())
            lines.push_back(texts);
        lay(lines);
        return;
    }

    // The controls themselves need more than one line: whole groups (the
    // elements between two dividers) go to a line while they fit, a group
    // wider than a line is broken between its elements, and no line begins or
    // ends with a divider.
    std::vector<std::vector<QWidget*>> groups(1);
    std::vector<QWidget*> dividers; // dividers[i] stands before groups[i + 1]
    for (QWidget* w : m_parts) {
        if (isDivider(w)) {
            w->hide();
            dividers.push_back(w);
            groups.emplace_back();
        } else {
            groups.back().push_back(w);
        }
    }
    std::vector<std::vector<QWidget*>> lines(1);
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::vector<QWidget*>& group = groups[g];
        if (group.empty())
            continue;
        std::vector<QWidget*>& line = lines.back();
        QWidget* before = g > 0 ? dividers[g - 1] : nullptr;
        if (!line.empty() && before
            && widthOf(line) + 2 * spacing + widthIn(before) + widthOf(group) <= room) {
            before->show();
            line.push_back(before);
            line.insert(line.end(), group.begin(), group.end());
            continue;
        }
        if (!line.empty())
            lines.emplace_back();
        for (QWidget* w : group) {
            if (!lines.back().empty() && widthOf(lines.back()) + spacing + widthIn(w) > room)
                lines.emplace_back();
            lines.back().push_back(w);
        }
    }
    lay(lines);
}

} // namespace corvessa
