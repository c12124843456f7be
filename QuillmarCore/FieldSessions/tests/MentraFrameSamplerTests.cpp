// The frame sampler against the real ffmpeg: HLS streams made from a test pattern (1920 × 1080
// and 640 × 360), served on 127.0.0.1, sampled on a manual clock: the frames' sizes and
// numbers, the child gone after `stop`, a stream that is no HLS, and the addresses refused.

#include "QuillmarCore/FieldSessions/MentraFrameSampler.h"

#include "FrameFixtures.h"
#include "QtPrinters.h"
#include "EventWait.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace quillmar::field_sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::waitUntil;

// The ffmpeg children of this test process that are still there (not yet reaped included).
int ffmpegChildren()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1).startsWith("ffmpeg"))
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == self.toUtf8())
            ++count;
    }
    return count;
}

class MentraFrameSamplerTest : public ::testing::Test {
protected:
    static inline QTemporaryDir* streams = nullptr;

    // Ten seconds of a test pattern at 10 frames a second, as one-second segments.
    static void SetUpTestSuite()
    {
        streams = new QTemporaryDir();
        for (const auto& [name, size] : {std::pair{"hd", "1920x1080"}, std::pair{"small", "640x360"}}) {
            const QString folder = streams->filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            QProcess ffmpeg;
            ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                      u"testsrc2=size="_s + QString::fromLatin1(size) + u":rate=10"_s, u"-t"_s,
                                      u"10"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s,
                                      u"10"_s, u"-hls_time"_s, u"1"_s, u"-hls_list_size"_s, u"0"_s, u"-f"_s,
                                      u"hls"_s, folder + u"/index.m3u8"_s});
            ffmpeg.waitForFinished(60000);
        }
    }
    static void TearDownTestSuite()
    {
        delete streams;
        streams = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()) << "ffmpeg (scripts/install-deps)";
        server.start();
        for (const QString& name : {u"hd"_s, u"small"_s}) {
            const QDir folder(streams->filePath(name));
            ASSERT_TRUE(folder.exists(u"index.m3u8"_s)) << "the stream was not made";
            for (const QString& file : folder.entryList(QDir::Files)) {
                QFile content(folder.filePath(file));
                ASSERT_TRUE(content.open(QIODevice::ReadOnly));
                server.script("GET", QString(u'/' + name + u'/' + file).toUtf8(),
                              ScriptedReply::text(200, content.readAll(),
                                                  file.endsWith(u".m3u8"_s) ? "application/vnd.apple.mpegurl"
                                                                            : "video/mp2t"));
            }
        }
        server.script("GET", "/plain/index.m3u8", ScriptedReply::text(200, "no playlist here"));
    }

    void TearDown() override
    {
        sampler.stop();
        EXPECT_TRUE(waitUntil([] { return ffmpegChildren() == 0; })) << "a child was left running";
    }

    [[nodiscard]] QString streamURL(const QString& name) const
    {
        return server.url(u'/' + name + u"/index.m3u8"_s).toString();
    }

    // Ticks until `count` frames were delivered, leaving the child time to decode between ticks.
    bool tickUntil(qsizetype count, int ticks = 40)
    {
        for (int tick = 0; tick < ticks && frames.size() < count; ++tick) {
            clock.advance(MentraFrameSampler::kInterval);
            waitUntil([&] { return frames.size() >= count; }, 400);
        }
        return frames.size() >= count;
    }

    ManualClock clock;
    ScriptedHttpServer server;
    QList<std::pair<quint64, QByteArray>> frames;
    MentraFrameSampler sampler{clock, [this](quint64 seq, QByteArray jpeg) { frames.append({seq, std::move(jpeg)}); }};
};

TEST_F(MentraFrameSamplerTest, FramesAreScaledAndNumberedAcrossTicksAndRestarts)
{
    sampler.start(streamURL(u"hd"_s));
    ASSERT_TRUE(tickUntil(2));
    EXPECT_EQ(frames.at(0).first, 1u);
    EXPECT_EQ(frames.at(1).first, 2u);
    EXPECT_NE(frames.at(0).second, frames.at(1).second) << "each tick takes the newest frame";
    for (const auto& [seq, jpeg] : frames)
        EXPECT_EQ(sizeOf(jpeg, "jpeg"), QSize(1024, 576)) << seq;

    // A second stream replaces the first; the numbers go on, and a small frame keeps its size.
    sampler.start(streamURL(u"small"_s));
    EXPECT_TRUE(waitUntil([] { return ffmpegChildren() == 1; })) << "the first child was stopped";
    ASSERT_TRUE(tickUntil(3));
    EXPECT_EQ(frames.at(2).first, 3u);
    EXPECT_EQ(sizeOf(frames.at(2).second, "jpeg"), QSize(640, 360));

    sampler.stop();
    EXPECT_TRUE(waitUntil([] { return ffmpegChildren() == 0; })) << "stop ends the child";
    clock.advance(MentraFrameSampler::kInterval * 2);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(frames.size(), 3) << "no tick after stop";
}

TEST_F(MentraFrameSamplerTest, OnlyAnHttpStreamOnThisComputerIsRead)
{
    for (const QString& refused :
         {u"http://example.com/live/index.m3u8"_s, u"http://127.0.0.1.example.com/index.m3u8"_s,
          u"https://127.0.0.1/index.m3u8"_s, u"file:///etc/passwd"_s, u"http://user@127.0.0.1/index.m3u8"_s,
          u"not a url"_s}) {
        sampler.start(refused);
        EXPECT_EQ(ffmpegChildren(), 0) << refused.toStdString();
    }
    EXPECT_TRUE(MentraFrameSampler::isReadable(QUrl(streamURL(u"hd"_s))));
    EXPECT_TRUE(MentraFrameSampler::isReadable(QUrl(u"http://localhost:8888/live/index.m3u8"_s)));
    // The read credential the media server asks for comes in the address, a user and a password.
    EXPECT_TRUE(MentraFrameSampler::isReadable(QUrl(u"http://reader:00ff@127.0.0.1:8888/live/index.m3u8"_s)));

    // A stream that is no HLS gives no frame, however often the child is started again.
    sampler.start(streamURL(u"plain"_s));
    EXPECT_FALSE(tickUntil(1, 4));
}

} // namespace
} // namespace quillmar::field_sessions::tests
