/*
 * Builds the saving row, an hourglass and then a small bar beside "Saving…", and keeps that bar in
 * step with the model's save progress.
 */
#include "toolbar/FinishingRow.h"

#include "model/RecorderModel.h"
#include "prefs/Loc.h"
#include "toolbar/BarElements.h"

#include <QHBoxLayout>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace corvessa {

void FinishingRow::build()
{
    add(m_elements.glyphBox(QStringLiteral("hourglass"), m_elements.secondary()));
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("saving"));
    box->setMinimumSize(140, 36);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("savingProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(32, 6);
    row->addWidget(m_bar);
    row->addWidget(m_elements.textLabel(Loc::text(QStringLiteral("Saving…")), 13, m_elements.primary(), 0, false));
    add(box);
    // Sets the bar from the model at once, so it is right before any change is reported.
    saveProgressChanged();
}

void FinishingRow::saveProgressChanged()
{
    if (!m_bar)
        return;
    const std::optional<RecorderModel::SaveProgress> progress = m_elements.model().saveProgress();
    if (!progress) {
        // A range of 0 to 0 is Qt's busy bar, shown while the model gives no progress.
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, progressSteps);
    // A known fraction is clamped to 0..1; otherwise the elapsed time sweeps the bar: 2.25 s gives
    // fmod(2.25, 1.5) / 1.5 = 0.5, so the value is 500.
    const double filled = progress->done ? std::clamp(*progress->done, 0.0, 1.0)
                                         : std::fmod(progress->seconds, sweepSeconds) / sweepSeconds;
    m_bar->setValue(int(std::lround(filled * progressSteps)));
}

} // namespace corvessa
