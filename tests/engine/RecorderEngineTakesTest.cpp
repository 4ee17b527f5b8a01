#include "engine/EngineTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::test;

// Takes one after another in one run of the program leave it about as large
// as the first did. A take's pictures (8 MB each at 1080p) and the encoder's
// buffers are allocated on threads that come and go with it; kept by the
// allocator in those threads' arenas, the engine alone grew from 69 MB after
// one take to 467 MB after twelve.

namespace {

// This process's resident memory, in MB.
double residentMB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace

TEST(RecorderEngineTakes, TwentyTakesLeaveTheEngineAsLargeAsTheFirst)
{
    EngineHarness h(true, QSizeF(1920, 1080));
    std::vector<double> after;
    for (int take = 1; take <= 20; ++take) {
        auto config = h.config();
        config.outputURL = h.home.path() + QStringLiteral("/Take %1.mov").arg(take);
        ASSERT_FALSE(h.engine->startInner(config)) << "take " << take;
        // A take of a dozen pictures, however long a busy machine takes to write them.
        ASSERT_TRUE(waitUntil([&] { return h.engine->stats().writtenVideo >= 12; }, 60)) << "take " << take;
        const auto movie = h.engine->stop();
        ASSERT_TRUE(movie) << "take " << take;
        QFile::remove(*movie);
        after.push_back(residentMB());
    }
    ASSERT_GT(after.front(), 0);
    // The encoder's library keeps about half a megabyte of every take for good
    // (the buffers of a filter that is off, allocated but never freed); the
    // rest goes back.
    EXPECT_LT(after.back() - after.front(), 50.0) << "after take 1: " << after.front()
                                                  << " MB; after take 10: " << after[9]
                                                  << " MB; after take 20: " << after.back() << " MB";
}
