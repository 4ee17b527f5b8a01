/*
 * Builds the cursor settings pane: a three-way theme picker, then a body holding a tile grid, a
 * note, a size slider with a preview, two shadow sliders and a shadow preview. Every control
 * writes straight to Prefs through its setter lambda. A PrefsWatch on the cursor keys repaints the
 * picker and calls refresh, which brings the body into line with the prefs. refresh hides the body
 * for the hidden theme, rebuilds the tiles only when the style switches between system arrows and
 * art, and points the size slider at a separate pref and range for each style.
 */
#include "settings/CursorPane.h"

#include "engine/compositor/CursorArt.h"
#include "engine/compositor/CursorStyle.h"
#include "engine/compositor/CursorTheme.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "settings/CursorShadowPreview.h"
#include "settings/CursorSizePreview.h"
#include "settings/CursorTile.h"
#include "settings/GatedSegmented.h"
#include "settings/PrefsWatch.h"
#include "settings/ResetSlider.h"
#include "settings/SettingRow.h"
#include "settings/SettingsLayout.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace corvessa {

namespace {

constexpr int kThemeWidth = 380;
constexpr int kColumns = 5;
constexpr int kGridSpacing = 8;
// These are the values the shadow sliders reset to, for the released and the pressed state.
constexpr double kShadowUpReset = 0.58;
constexpr double kShadowDownReset = 0.7;
// System sizes reach 500%, while art sizes stop at 200%. Both step by 5%.
constexpr ResetSlider::Range kSystemSizes{0.5, 5.0, 0.05};
constexpr ResetSlider::Range kArtSizes{0.5, 2.0, 0.05};
constexpr ResetSlider::Range kShadows{0, 1, 0.02};

// A tile's index is the value stored as cursorArrow or cursorArt, so this order defines what each
// stored index means. Under the system style, index 0 is the system arrow and the listed arrows
// follow it.
std::vector<CursorArt::Sprite> tileList(bool system)
{
    if (!system)
        return CursorArt::all();
    std::vector<CursorArt::Sprite> list{CursorStyle::systemArrow()};
    list.insert(list.end(), CursorStyle::arrows().begin(), CursorStyle::arrows().end());
    return list;
}

} // namespace

CursorPane::CursorPane(Prefs& prefs, QWidget* parent)
    : QWidget(parent)
    , m_prefs(prefs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The theme values are 0, 1 and 2. Prefs is captured by reference, so it must outlive the
    // pane.
    auto* theme = m_theme = new GatedSegmented([&prefs] { return prefs.cursorTheme(); },
                                     [&prefs](int value) { prefs.setCursorTheme(value); },
                                     {{Loc::text(QStringLiteral("System Cursor")), {}, 0},
                                      {Loc::text(QStringLiteral("Glove / Paw")), {}, 1},
                                      {Loc::text(QStringLiteral("No Cursor")), {}, 2}},
                                     this);
    theme->setPreferredWidth(kThemeWidth);
    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Cursor in Finished Video")),
        Loc::text(QStringLiteral("How the cursor appears in the recorded video. It doesn't affect your own screen.")),
        theme, this));

    // Everything under the theme picker sits in one widget, so the hidden theme can drop it all
    // with a single setVisible.
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout->addWidget(m_body);

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 16, 0, 16);
    m_grid->setHorizontalSpacing(kGridSpacing);
    m_grid->setVerticalSpacing(kGridSpacing);
    body->addLayout(m_grid);
    m_note = new QLabel(Loc::text(QStringLiteral("With “System Cursor” at 100% size, the system's own cursor is used. "
                                                 "If you change the style or size, Corvessa draws the cursor instead.")),
                        m_body);
    m_note->setWordWrap(true);
    SettingsLayout::greyText(m_note);
    m_note->setContentsMargins(0, 0, 0, 8);
    body->addWidget(m_note);

    // Each call reads or writes cursorSizeSys or cursorSize according to the style at that moment.
    // The slider starts on the art range, and refresh sets the range for the actual style. A reset
    // goes to 1.0, which is 100%.
    m_size = new ResetSlider(
        [this] { return systemStyle() ? m_prefs.cursorSizeSys() : m_prefs.cursorSize(); },
        [this](double v) { systemStyle() ? m_prefs.setCursorSizeSys(v) : m_prefs.setCursorSize(v); }, kArtSizes, 1.0,
        &ResetSlider::percentText, m_body);
    // The object name comes from the cursorSize key whichever style is active.
    m_size->slider()->setObjectName(Prefs::name(Prefs::Key::cursorSize));
    m_sizeRow = new SettingRow(Loc::text(QStringLiteral("Size")), {}, m_size, m_body);
    body->addWidget(m_sizeRow);
    m_sizePreview = new CursorSizePreview(m_body);
    body->addWidget(m_sizePreview);

    m_shadowUp = new ResetSlider([&prefs] { return prefs.shadowUp(); }, [&prefs](double v) { prefs.setShadowUp(v); },
                                 kShadows, kShadowUpReset, &ResetSlider::shadowText, m_body);
    body->addWidget(new SettingRow(Loc::text(QStringLiteral("Shadow · Not Pressed")),
                                   Loc::text(QStringLiteral("Shadow under the cursor when it isn't pressed. Drag all "
                                                            "the way left for no shadow.")),
                                   m_shadowUp, m_body));
    m_shadowDown = new ResetSlider([&prefs] { return prefs.shadowDown(); },
                                   [&prefs](double v) { prefs.setShadowDown(v); }, kShadows, kShadowDownReset,
                                   &ResetSlider::shadowText, m_body);
    body->addWidget(new SettingRow(Loc::text(QStringLiteral("Shadow · Pressed")),
                                   Loc::text(QStringLiteral("Shadow under the cursor when it's pressed. The preview "
                                                            "below shows how it looks.")),
                                   m_shadowDown, m_body));
    m_shadowPreview = new CursorShadowPreview(m_body);
    body->addWidget(m_shadowPreview);
    // This row carries an empty widget in its control slot, so it shows only its title and
    // description.
    body->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Click Effect")),
        Loc::text(QStringLiteral("When you click, the cursor presses down a bit and its shadow moves closer.")),
        new QWidget, m_body));

    PrefsWatch::on(this, prefs,
                   {Prefs::Key::cursorTheme, Prefs::Key::cursorArrow, Prefs::Key::cursorArt, Prefs::Key::cursorSizeSys,
                    Prefs::Key::cursorSize, Prefs::Key::shadowUp, Prefs::Key::shadowDown},
                   [this, theme] {
                       // The picker reads its selection from prefs when it paints, so a repaint is
                       // needed to show a changed theme.
                       theme->update();
                       refresh();
                   });
}

bool CursorPane::systemStyle() const
{
    // The recording's reading of the setting, so an odd stored value shows what
    // will be drawn.
    return cursorThemeFromSetting(m_prefs.cursorTheme()) == CursorTheme::system;
}

void CursorPane::rebuildTiles()
{
    // Style 0 is system arrows and 1 is art. m_tileStyle starts at -1, so the first call always
    // builds the tiles. Later refreshes within one style keep the existing tiles and their tab
    // order.
    const int style = systemStyle() ? 0 : 1;
    if (style == m_tileStyle)
        return;
    m_tileStyle = style;
    // Deleting a widget also removes it from the grid, so no separate removal is needed.
    for (CursorTile* tile : m_tiles)
        delete tile;
    m_tiles.clear();
    const std::vector<CursorArt::Sprite> list = tileList(style == 0);
    for (size_t i = 0; i < list.size(); ++i) {
        auto* tile = new CursorTile(list[i].image, Loc::text(list[i].key), m_body);
        // The captured index is stored as-is. The style at click time decides whether it becomes
        // cursorArrow or cursorArt.
        connect(tile, &CursorTile::clicked, this, [this, i] {
            systemStyle() ? m_prefs.setCursorArrow(int(i)) : m_prefs.setCursorArt(int(i));
        });
        // Tiles fill rows of five. Index 7, for example, goes to row 1, column 2.
        m_grid->addWidget(tile, int(i) / kColumns, int(i) % kColumns);
        m_tiles.push_back(tile);
    }
    for (int c = 0; c < kColumns; ++c)
        m_grid->setColumnStretch(c, 1);
    // Tiles made anew join the end of the focus chain; Tab reaches them in the
    // order they are seen, between the style picker and the sliders.
    QWidget* before = m_theme;
    // This walks from the picker through its own descendants in the focus chain, stopping if the
    // chain wraps back. `before` ends on the last focusable part of the picker, or on the picker
    // itself if it has none.
    while (before->nextInFocusChain() != m_theme && m_theme->isAncestorOf(before->nextInFocusChain()))
        before = before->nextInFocusChain();
    for (CursorTile* tile : m_tiles) {
        QWidget::setTabOrder(before, tile);
        before = tile;
    }
}

void CursorPane::refresh()
{
    const CursorTheme theme = cursorThemeFromSetting(m_prefs.cursorTheme());
    // The hidden theme skips everything below. The tiles are neither rebuilt nor re-marked until
    // another theme is chosen.
    m_body->setVisible(theme != CursorTheme::hidden);
    if (theme == CursorTheme::hidden)
        return;
    const bool system = systemStyle();
    // Rebuilding before marking ensures m_tiles matches the current style's list.
    rebuildTiles();
    // A stored index outside the tile list marks no tile as chosen.
    const int current = system ? m_prefs.cursorArrow() : m_prefs.cursorArt();
    for (size_t i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setChosen(int(i) == current);
    m_note->setVisible(system);

    m_size->setRange(system ? kSystemSizes : kArtSizes);
    m_sizeRow->setDesc(system ? Loc::text(QStringLiteral("100% is the system cursor's original size. The preview "
                                                         "below shows the actual size."))
                              : Loc::text(QStringLiteral("100% is the default size. The preview below shows the "
                                                         "actual size; the system cursor is on the right.")));
    m_shadowUp->refresh();
    m_shadowDown->refresh();

    // The look takes both stored indices and lets the theme decide which one applies. The size
    // comes from the active style's own pref.
    const CursorStyle::Look look = CursorStyle::look(theme, m_prefs.cursorArt(), m_prefs.cursorArrow());
    const double size = system ? m_prefs.cursorSizeSys() : m_prefs.cursorSize();
    m_sizePreview->setLook(look, size);
    m_shadowPreview->setLook(look, size, m_prefs.shadowUp(), m_prefs.shadowDown());
}

} // namespace corvessa
