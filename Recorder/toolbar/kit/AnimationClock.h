#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

class QWidget;

namespace corvessa {

// One clock for the bar's animations (the recording glow, the pulsing status
// dot): every animated widget repaints on the same tick, so their window is
// painted and sent to the X server once a tick, not once per animation. Each
// paint costs the main thread a wait for the server (Qt waits until it has
// taken the picture before), which a server kept busy by another program
// answers late. Main thread.
class AnimationClock : public QObject {
public:
    // The animations' rate: their timelines ask for no more.
    static constexpr int fps = 24;

    // Repaints `widget` on every tick until it leaves or is destroyed.
    static void join(QWidget* widget);
    static void leave(QWidget* widget);
    // How many widgets tick now.
    static size_t count();

private:
    AnimationClock();
    static AnimationClock& shared();
    void tick();

    struct Member {
        QWidget* widget;
        QMetaObject::Connection destroyed; // leaves the clock with the widget
    };
    QTimer m_timer;
    std::vector<Member> m_widgets;
};

} // namespace corvessa
