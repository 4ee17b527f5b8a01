#pragma once

#include "platform/ScreenStreamConfig.h"

#include <QMargins>
#include <QRect>
#include <QRegion>

#include <optional>
#include <utility>
#include <vector>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11Handles.h"

namespace corvessa {

// The root's children (the top-level windows) in stacking order, kept up to
// date from the server's events, with the damage bookkeeping a display or area
// capture needs: the root's damage says when the captured area changed, and a
// window rebuilt under an excluded one gets a damage (and its own pixmap) of
// its own, since its changes there never reach the screen. Windows on the
// filter's exclusion lists are marked, and the places they lately left are
// remembered for a few frames. A window's facts (attributes, whether it is
// ours) are asked only once it shows where they matter for a picture, for
// every such window at once: a burst of windows that come and go costs a few
// waits for the server a picture, and one gone before that costs none.
// Owned by the capture thread.
class X11WindowStack {
public:
    // A top-level window as the stack tracks it.
    struct TopLevel {
        Window id = 0;
        QRect outer; // root pixels, border included
        int border = 0;
        bool viewable = false;
        bool inputOnly = false;
        bool known = false; // depth and visual read
        bool located = true; // `outer` is known (not so for one reparented to the root, until asked)
        bool pending = false; // mapped since it was last asked whether it is ours
        int depth = 0;
        Visual* visual = nullptr;
        bool excluded = false;
        Window client = 0; // the window a window manager's frame took in, once it did
        PixmapHandle pixmap;
        DamageHandle damage; // only on windows that were rebuilt under an excluded one
        bool damaged = false; // reported since the last takeDamage()
        // The bounding shape relative to `outer`'s corner (a window without a
        // shape of its own: its rectangle); nothing for a window gone. Read on
        // need, and again after a map, a resize or a new shape.
        std::optional<QRegion> shape;
        bool shapeKnown = false;

        bool shows() const { return viewable && !inputOnly; }
    };

    X11WindowStack(const X11CaptureDisplay& display, ScreenFilter filter);

    // Reads the root's children as they are, in steps so that other requests
    // go with its two waits: asks for the children (sent with the caller's
    // next flush); takes them and asks for their facts; takes those once the
    // caller has synced, which also tells whether the server refused. Windows
    // gone meanwhile are no refusal. Their events are followed from then on
    // where `following`; otherwise from follow() on.
    void open(bool following = true);
    void takeOpened(X11ErrorTrap& trap);
    void takeOpenedFacts();

    // While another client makes and destroys windows faster than their
    // events are worth handling (thousands a second, a burst of tooltips or
    // notifications), the stack stops following them and is read afresh with
    // each picture instead: the events no longer cost the server and this
    // thread their time, nor pile up in memory while the thread is starved
    // of CPU. Each picture then asks for the children and their facts right
    // after the screen's picture, which answers them in the same wait.
    // The root's damage then tells only a larger bounding box, not each new
    // rectangle: another thousand events a picture.
    bool following() const { return m_following; }
    void stopFollowing();
    // Follows the events again, and reads the children once to know what came
    // meanwhile; what was drawn meanwhile is no longer reported.
    void follow(X11ErrorTrap& trap);
    // Follows the events from now on, without a wait: the caller reads the
    // children with its next picture (askChildren), which tells what came
    // meanwhile, and which shows what the root's new damage reports as it is
    // made (isCreationReport).
    void followFromNow();
    // Asks, without waiting, for the children as they are now and for the
    // facts of those known; takeChildren() takes the answers, then how many
    // windows came or went since the last time.
    void askChildren();
    int takeChildren(X11ErrorTrap& trap);
    // The events waiting were dropped unread: the damage they reported is
    // taken back all the same, or it would never be reported again.
    void eventsDropped();

    // A change among the root's children; true when it shows in `area`.
    bool handleEvent(X11ErrorTrap& trap, const XEvent& e, const QRect& area);
    // True when the damage changed what `area` shows, or what it would show
    // without the excluded windows; false when the damage is none of ours.
    // `changed`, when given, gets the rectangle of the root's damage, or the
    // bounds of the part of a window's damage that excluded windows hide.
    // Asks the server nothing: the root's damage comes with its rectangle, and
    // what was reported is taken back once per picture (takeDamage), so a
    // client that keeps drawing costs no round trip per change.
    bool handleDamage(X11ErrorTrap& trap, const XDamageNotifyEvent& e, const QRect& area,
                      std::optional<QRect>* changed = nullptr);
    // Right before a picture is read: the damage reported so far is in it.
    // Clears it on the server, without waiting, so that what is drawn from
    // now on is reported again. `root`: the root's even where none of its
    // events was handled yet (they may still wait unread).
    void takeDamage(X11ErrorTrap& trap, bool root = false);

    // Root pixels of `area` that excluded windows cover, or lately covered:
    // their shapes, or, with a reach (see setReach), their rectangles and
    // what reaches beyond them. First asks the facts of the windows that
    // came to show there since.
    QRegion excludedRegion(X11ErrorTrap& trap, const QRect& area);
    // How far past its edges each excluded window darkens the screen: a
    // compositing manager's shadow is the window's too. It draws the shadow
    // of the whole rectangle, shaped or not, so with a reach the rectangle counts.
    void setReach(const QMargins& reach) { m_reach = reach; }
    // Where the windows that are not excluded show, within `area` (root
    // pixels), each grown by `margins`.
    QRegion windowRegion(const QRect& area, const QMargins& margins = {}) const;
    // One frame has passed: places left long enough ago are forgotten.
    void ageGhosts();
    // Whether the damage is the root's: something was drawn on the screen.
    bool isRootDamage(const XDamageNotifyEvent& e) const { return m_rootDamage && e.damage == m_rootDamage.get(); }
    // Whether it is the whole root, reported by the root's damage as
    // followFromNow() made it: nothing changed. Until the next picture takes
    // it back, nothing else is reported (it covers all).
    bool isCreationReport(const XDamageNotifyEvent& e) const
    {
        return isRootDamage(e) && m_rootCreated && (m_rootTakenBack == 0 || e.serial < m_rootTakenBack);
    }
    // The root's damage alone, between pictures, so that the next change of
    // the screen is reported with its time.
    void takeRootDamage(X11ErrorTrap& trap);
    // Whether root pixels `rect` lie within one excluded window (and its
    // reach): what is drawn there is that window's own, never in a picture,
    // while what windows beneath draw comes with their own damage. Asks the
    // server nothing.
    bool insideExcluded(const QRect& rect) const;
    // Whether an excluded window left a place (moved, resized, unmapped) since
    // the last call: a compositing manager may leave its shadow there for good.
    bool takeGhostLeft() { return std::exchange(m_ghostLeft, false); }

    // Bottom to top.
    std::vector<TopLevel>& windows() { return m_stack; }
    // Root pixels where the window shows: its shape, else its rectangle.
    QRegion covered(X11ErrorTrap& trap, TopLevel& t);
    // The window's own picture (border included), named afresh after a map
    // or a resize. Neither this nor watch() waits for the server: a window
    // gone meanwhile has no picture to read, which the read finds, and the
    // error is dropped. Each would wait once a window beneath ours, behind
    // any client that keeps the server busy.
    void ensurePixmap(X11ErrorTrap& trap, TopLevel& t);
    // Watches the window's own changes from now on.
    void watch(X11ErrorTrap& trap, TopLevel& t);

private:
    // Listens to the root's children and damage, following them or not.
    void watchRoot(bool following);
    // The facts of the windows that matter for a picture of `area` and are
    // not known yet, asked for all of them at once.
    void resolve(X11ErrorTrap& trap, const QRect& area);
    // The windows' attributes, asked for all at once and taken once answered
    // (the first wait for anything sent after answers them too); a window
    // gone shows nothing. By the requests' sequence numbers: attributes, geometry.
    using AttributesAsked = std::vector<std::pair<unsigned int, unsigned int>>;
    AttributesAsked sendAttributes(const std::vector<TopLevel*>& windows);
    void takeAttributes(const std::vector<TopLevel*>& windows, const AttributesAsked& asked);
    // A window known before, as the server now tells it: a place an excluded
    // window left is rebuilt a while, a new size or a new map names its picture afresh.
    void update(X11ErrorTrap& trap, TopLevel& t, const TopLevel& now);
    // Whether each window is ours: a window manager's frame by the client it
    // took in (its id or its pid), any other by its family's ids and pids.
    // Every window's family a level at once, with every pid of the level.
    void readExclusion(X11ErrorTrap& trap, const std::vector<TopLevel*>& windows);
    // Asks for the window's shape changes; a window gone is no error.
    void watchShape(X11ErrorTrap& trap, Window w);
    // Whether the window moved, was resized or reshaped after the events handled so far.
    bool changedSince(Window w);
    // Drops the server's composite overlay window, should one of `windows` be it.
    void dropOverlay(X11ErrorTrap& trap, const std::vector<TopLevel*>& windows);
    QRegion knownExcludedRegion(X11ErrorTrap& trap, const QRect& area);
    TopLevel* find(Window id);
    std::vector<TopLevel>::iterator position(Window id);
    void moveAbove(Window id, Window sibling);
    // Takes the window out of the stack; true when it showed in `area`.
    bool remove(X11ErrorTrap& trap, Window id, const QRect& area);
    void forget(X11ErrorTrap& trap, TopLevel& t);
    void dropPixmap(X11ErrorTrap& trap, TopLevel& t);

    const X11CaptureDisplay& m_display;
    Display* const m_dpy;
    const ScreenFilter m_filter;
    DamageHandle m_rootDamage; // reports each rectangle it newly covers
    bool m_rootDamaged = false; // since the last takeDamage()
    // The root's damage was made by followFromNow(), and the request that
    // first took it back: what it reported before then is its making.
    bool m_rootCreated = false;
    unsigned long m_rootTakenBack = 0;
    void takeBackRoot();
    std::vector<TopLevel> m_stack;
    // A place an excluded window left, and the frames it is still rebuilt for.
    struct Ghost {
        QRect outer;
        QRegion covered; // root pixels
        int frames = 0;
    };
    void leaveGhost(const TopLevel& t);

    std::vector<Ghost> m_ghosts;
    bool m_ghostLeft = false;
    QMargins m_reach;
    bool m_following = true;
    // What askChildren() asked for: the children's sequence number, and the
    // windows known then with their facts' numbers.
    unsigned int m_childrenAsked = 0;
    std::vector<Window> m_knownAsked;
    AttributesAsked m_factsAsked;
};

} // namespace corvessa
