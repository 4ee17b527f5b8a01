/*
 * Checks that every line the engine and camera send, once formatted, is classified by
 * EngineNotices::classify into the effect the model expects, and that the table covers every line
 * the engine declares. Each row pairs a line's name, its formatter and the expected effect. The
 * camera capture's fixed lines must all be classified as cameraDisconnected. Finally the engine
 * header is read from the source tree and its declared names are compared with the names the table
 * walked.
 */
#include "capture/CameraCapture.h"
#include "engine/EngineLines.h"
#include "model/EngineNotices.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace corvessa {
namespace {

using Effect = EngineNotices::Effect;

// Every line the engine and the camera send, as sent (values filled in), goes
// through the table to the effect the model owes it. A line reworded in the
// engine, or a new one, fails here rather than turning silent.
TEST(EngineNoticesTest, EveryEngineLineReachesItsEffect)
{
    struct Row {
        const char* name;
        EngineLine line;
        Effect effect;
    };
// Stringizing the name makes each row's name the same identifier the header declares, which the
// final set comparison relies on.
#define LINE(name, effect) Row{#name, EngineLines::name, Effect::effect}
    const std::vector<Row> rows{
        LINE(noMicPermission, screenNotice), LINE(systemAudioFailed, screenNotice), LINE(started, none),
        LINE(paused, none), LINE(eco, none), LINE(deep, none), LINE(resumed, none), LINE(resumeFailed, none),
        LINE(resumeFilled, none), LINE(videoSync, none), LINE(micDead, trackLeftOut), LINE(micBack, microphoneBack),
        LINE(lowDisk, stopWithNotice),
        LINE(micFormat, none), LINE(screenLost, screenUnavailable), LINE(screenRestored, clearScreenNotice), LINE(areaMoved, screenNotice),
        LINE(windowClosed, stopWithNotice),
        LINE(micAwaited, trackLeftOut), LINE(micGone, trackLeftOut), LINE(micCouldNotConnect, trackLeftOut),
        LINE(videoWriteFailed, none),
        LINE(writeError, screenNotice), LINE(formatChanged, screenNotice),
        LINE(saveFailed, saveFailed), LINE(diskFullSaved, stopWithNotice), LINE(writeFailedSaved, stopWithNotice),
        LINE(soundDropped, soundMissing), LINE(soundMissing, soundMissing),
        LINE(cameraSoundMissing, soundMissing), LINE(picturesLost, soundMissing), LINE(standInPicture, soundMissing),
        LINE(audioSync, none),
        LINE(micGap, sourceGap), LINE(systemGap, sourceGap),
        LINE(completed, none), LINE(fileMoved, none), LINE(cameraSizeChanged, cameraNotice), LINE(cameraWriteFailed, cameraNotice),
        LINE(cameraNotCreated, cameraNotice), LINE(cameraNotStarted, cameraNotice),
    };
#undef LINE
    QSet<QString> walked;
    for (const Row& row : rows) {
        walked << QString::fromLatin1(row.name);
        // Every formatter gets the same five values, so a line with placeholders is classified in
        // its filled-in form rather than as a template.
        const QString sent = row.line({QStringLiteral("Microphone"), QStringLiteral("2"), QStringLiteral("3"),
                                       QStringLiteral("4"), QStringLiteral("5")});
        EXPECT_EQ(EngineNotices::classify(sent), row.effect) << sent.toStdString();
    }
    // These camera lines are plain strings with no values to fill in, so they are classified as
    // they stand.
    for (const char* lost : {CameraCapture::cannotOpenDeviceLine, CameraCapture::cannotAddInputLine,
                             CameraCapture::cannotConfigureFormatLine, CameraCapture::cannotAddOutputLine,
                             CameraCapture::cannotConfigureDeviceLine, CameraCapture::disconnectedLine})
        EXPECT_EQ(EngineNotices::classify(QString::fromLatin1(lost)), Effect::cameraDisconnected) << lost;

    // The walk covers every line the engine declares.
    QFile header(QStringLiteral(CORVESSA_SOURCE_DIR "/Recorder/engine/EngineLines.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    QSet<QString> declared;
    // Only declarations written exactly as "static constexpr EngineLine name" are captured; a line
    // declared any other way is not counted.
    const QRegularExpression declaration(QStringLiteral("static constexpr EngineLine (\\w+)"));
    for (auto it = declaration.globalMatch(QString::fromUtf8(header.readAll())); it.hasNext();)
        declared << it.next().captured(1);
    // Fails both on a declared line missing from the table and on a table name the header no
    // longer declares; duplicate rows collapse in the set.
    EXPECT_EQ(walked, declared);
}

} // namespace
} // namespace corvessa
