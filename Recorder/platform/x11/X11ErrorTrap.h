#pragma once

#include <cstdint>
#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// Xlib reports protocol errors through one process-wide handler whose default
// exits the program. While a trap lives, errors on its own connection are
// recorded instead; errors on other connections go on to the handler that was
// installed before. Traps on different connections are independent: each
// thread traps its own connection without waiting for another thread's round
// trips (a capture thread reading a whole screen must not hold up the main
// thread, nor the other way round). On one connection the innermost trap
// takes the errors. A trap is used on the thread that owns its connection.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    // Syncs, so late errors of our requests are still caught, then lets go;
    // right after a sync() there is nothing left to catch.
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to answer every request sent so far and returns the
    // error code of the first one that failed since the last call (0 for none).
    // With `failed`, also the sequence number of that request.
    int sync(unsigned long* failed = nullptr);
    // The same without waiting, right after a call that waited for its reply
    // (a property, a window's attributes, a picture): the server has answered
    // every request before that one, so their errors have come already.
    int takeError();
    // Errors seen on the connection since the trap was set.
    int errorCount() const;

    // Times this thread waited for the server under the trap: its own wait as
    // it is set where one is needed, each sync(), and each other call that
    // waits for a reply, noted by its caller. A server
    // kept busy by another client answers each in its turn, so this is what a
    // picture costs there.
    void countRoundTrip() { ++m_roundTrips; }
    uint64_t roundTrips() const { return m_roundTrips; }

    // The requests sent from beginExpendable() to endExpendable() may fail
    // without harm (their window, and the damage on it, gone meanwhile), and
    // nothing waits to learn whether they did: their errors are dropped when
    // they come, so they never count against a later sync().
    void beginExpendable();
    void endExpendable();

private:
    friend struct X11ErrorTraps;

    // Requests from `first` up to `end` (exclusive), by sequence number.
    struct Span {
        unsigned long first = 0;
        unsigned long end = 0;
    };
    bool isExpendable(unsigned long serial) const;

    _XDisplay* m_display;
    X11ErrorTrap* m_outer = nullptr; // an enclosing trap on the same connection
    int m_firstError = 0;
    unsigned long m_firstFailed = 0; // the request of m_firstError
    int m_errors = 0;
    uint64_t m_roundTrips = 0;
    unsigned long m_syncedBefore = 0; // the request the last sync() had not sent yet
    unsigned long m_expendableFrom = 0;
    std::vector<Span> m_expendable; // spans whose errors may still come
};

} // namespace corvessa
