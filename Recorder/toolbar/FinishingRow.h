#pragma once

#include "toolbar/BarRow.h"

class QProgressBar;

namespace corvessa {

// The toolbar's row while the movie is being finished: an hourglass and
// "Saving…" beside a busy bar. A save that takes longer than the model's
// saveProgressAfter fills the bar as the finish goes on, or, while the engine
// cannot tell how far it has come, sweeps it, so the user sees it move.
// Main thread.
class FinishingRow : public BarRow {
public:
    using BarRow::BarRow;

    void saveProgressChanged() override;

    // The bar's scale: its value counts thousandths.
    static constexpr int progressSteps = 1000;
    // One sweep of the bar while the finish cannot tell how far it has come.
    static constexpr double sweepSeconds = 1.5;

protected:
    void build() override;

private:
    QProgressBar* m_bar = nullptr;
};

} // namespace corvessa
