// The listening timeline's queries, and timelines built from real spoken audio and estimated.

#include "models/Coding/Text.h"
#include "models/Listening/ListenAudioSpec.h"
#include "models/Listening/ListenTimelineBuilder.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Timelines of cues, one per spoken turn, and of chapter marks, one per segment that has cues, are
// checked for clamping, lookup by time, conversion between PCM bytes and seconds, and both ways of
// building them. build lays pieces of audio end to end and splits each among its turns by
// character count, while estimate works from word counts and pauses. The last test feeds build
// with speech from external programs and compares the result with their own measurements; it is
// skipped where they aren't installed.
ListenCue cueAt(int n, double start, double end)
{
    return ListenCue{sampleUuid(n), sampleUuid(100), start, end};
}

ListenChapterMark markAt(int n, double start, double end)
{
    return ListenChapterMark{sampleUuid(200 + n), QStringLiteral("Chapter %1").arg(n), start, end};
}

TEST(ListeningTimeline, everyMemberCountsAndTheInitialisersClamp)
{
    checkFieldChanges<ListenCue>(cueAt(1, 1, 2), {
        {"id", [](ListenCue& c) { c.id = sampleUuid(9); }},
        {"segmentID", [](ListenCue& c) { c.segmentID = sampleUuid(9); }},
        {"start", [](ListenCue& c) { c.start = 1.5; }},
        {"end", [](ListenCue& c) { c.end = 2.5; }},
    });
    checkFieldChanges<ListenChapterMark>(markAt(1, 0, 30), {
        {"id", [](ListenChapterMark& m) { m.id = sampleUuid(9); }},
        {"title", [](ListenChapterMark& m) { m.title = q("Other"); }},
        {"start", [](ListenChapterMark& m) { m.start = 1; }},
        {"end", [](ListenChapterMark& m) { m.end = 31; }},
    });
    checkFieldChanges<ListenTimeline>(ListenTimeline{{cueAt(1, 0, 2)}, {markAt(1, 0, 2)}, 2, false}, {
        {"cues", [](ListenTimeline& t) { t.cues.clear(); }},
        {"chapters", [](ListenTimeline& t) { t.chapters.clear(); }},
        {"duration", [](ListenTimeline& t) { t.duration = 3; }},
        {"isEstimated", [](ListenTimeline& t) { t.isEstimated = true; }},
    });

    // make raises an end below the start to the start, so 4 to 3 becomes 4 to 4 and the duration
    // can't be negative. NaN, which compares false with any number, ends up at the start as well.
    EXPECT_EQ(ListenCue::make(sampleUuid(1), sampleUuid(2), 4, 3).end, 4);
    EXPECT_EQ(ListenCue::make(sampleUuid(1), sampleUuid(2), 4, std::numeric_limits<double>::quiet_NaN()).end, 4);
    EXPECT_EQ(ListenChapterMark::make(sampleUuid(1), q("t"), 4, 3).end, 4);
    EXPECT_EQ(ListenCue::make(sampleUuid(1), sampleUuid(2), 4, 6).duration(), 2);
    EXPECT_EQ(ListenTimeline::make({}, {}, -2, true).duration, 0);
    EXPECT_EQ(ListenTimeline::make({}, {}, std::numeric_limits<double>::quiet_NaN(), true).duration, 0);

    // Neither the braces in cueAt nor decoding clamps: the end of 3 comes back although the start
    // is 4.
    const QByteArray cue = encodeJson(cueAt(1, 4, 3));
    EXPECT_EQ(decodeJson<ListenCue>(cue).end, 3);
    const QByteArray timeline = encodeJson(ListenTimeline::empty());
    EXPECT_THAT([&] { (void)decodeJson<ListenTimeline>(withMember(timeline, "isEstimated", nullptr)); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(ListeningTimeline, findsTheCueAndChapterAtATime)
{
    const ListenTimeline empty = ListenTimeline::empty();
    EXPECT_EQ(empty.cueIndex(0), std::nullopt);
    EXPECT_EQ(empty.chapter(0), std::nullopt);
    EXPECT_EQ(empty.previousChapterStart(10, 3), std::nullopt);
    EXPECT_EQ(empty.nextChapterStart(0), std::nullopt);
    EXPECT_EQ(empty.cueForTurn(sampleUuid(1)), std::nullopt);

    const ListenTimeline timeline{{cueAt(1, 0, 1.5), cueAt(2, 2, 4), cueAt(3, 5, 7)},
                                  {markAt(1, 0, 30), markAt(2, 30, 60), markAt(3, 60, 90)}, 90, false};
    // A cue stays current until the next one starts, whatever its own end: 1.7 and 4.5 fall into
    // gaps and give the cue before, and 100 gives the last. Before the first start there is none.
    // A time a hair short of a start counts as reached, so 1.9999995 gives index 1 while 1.99
    // still gives 0.
    const std::pair<double, std::optional<qsizetype>> cues[] = {
        {-1, std::nullopt}, {0, 0}, {1.99, 0}, {1.7, 0}, {1.9999995, 1}, {2, 1}, {4.5, 1}, {100, 2}};
    for (const auto& [time, index] : cues)
        EXPECT_EQ(timeline.cueIndex(time), index) << time;
    EXPECT_EQ(timeline.cue(4.5)->id, sampleUuid(2));
    EXPECT_EQ(timeline.cueForTurn(sampleUuid(3))->start, 5);
    EXPECT_EQ(timeline.chapterIndex(45), 1);
    EXPECT_EQ(timeline.chapter(95)->id, sampleUuid(203));

    struct Skip {
        double time;
        std::optional<double> back;
        std::optional<double> forward;
    };
    // Going back restarts the current chapter unless it has only just begun, measured against the
    // 3 seconds passed in: 34 is 4 seconds into the second chapter and gives 30, while 31 is 1
    // second in and gives 0. The first chapter has none before it, so 1 gives its own start.
    // 59.9999995 counts as 60 in both directions, hence 30 back and nothing forward.
    const Skip skips[] = {{31, 0, 60}, {34, 30, 60}, {1, 0, 30}, {30, 0, 60}, {59.9999995, 30, std::nullopt},
                          {75, 60, std::nullopt}, {61, 30, std::nullopt}};
    for (const Skip& skip : skips) {
        EXPECT_EQ(timeline.previousChapterStart(skip.time, 3), skip.back) << skip.time;
        EXPECT_EQ(timeline.nextChapterStart(skip.time), skip.forward) << skip.time;
    }
    // Before the first chapter both directions lead to its start, so "previous" from 5 goes ahead
    // to 10.
    const ListenTimeline late{{}, {markAt(1, 10, 20), markAt(2, 20, 30)}, 30, true};
    EXPECT_EQ(late.previousChapterStart(5, 3), 10);
    EXPECT_EQ(late.nextChapterStart(5), 10);
}

TEST(ListeningTimeline, convertsBetweenBytesAndSeconds)
{
    EXPECT_EQ(ListenAudioSpec::kSampleRate * ListenAudioSpec::kChannels * ListenAudioSpec::kBitsPerSample / 8, 48000);
    const std::pair<qint64, double> durations[] = {{48000, 1.0}, {24000, 0.5}, {0, 0}, {3, 3 / 48000.0}};
    for (const auto& [bytes, seconds] : durations)
        EXPECT_DOUBLE_EQ(ListenAudioSpec::duration(bytes), seconds) << bytes;
    // Seconds are rounded to the nearest frame of 2 bytes, so a position can't split a sample:
    // 1/48000 of a second is half a frame and gives 2 bytes, 1/96000 is a quarter and gives 0.
    // Infinity gives the largest even qint64, which is still a whole number of frames.
    const std::pair<double, qint64> counts[] = {{0.5, 24000},
                                                {1 / 48000.0, 2},
                                                {-1, 0},
                                                {1 / 96000.0, 0},
                                                {2.0, 96000},
                                                {std::numeric_limits<double>::quiet_NaN(), 0},
                                                {std::numeric_limits<double>::infinity(),
                                                 std::numeric_limits<qint64>::max() / 2 * 2}};
    for (const auto& [seconds, bytes] : counts)
        EXPECT_EQ(ListenAudioSpec::byteCount(seconds), bytes) << seconds;
}

BriefScriptTurn turnOf(int n, const QString& text)
{
    return BriefScriptTurn{sampleUuid(300 + n), n % 2 ? q("Alex") : q("Sam"), text, {}};
}

BriefScriptSegment segmentOf(int n, QList<BriefScriptTurn> turns)
{
    return BriefScriptSegment{sampleUuid(400 + n), BriefChapter::Kind::progress, QStringLiteral("Segment %1").arg(n),
                              std::move(turns)};
}

BriefScript showOf(QList<BriefScriptSegment> segments)
{
    return BriefScript{sampleUuid(1), sampleUuid(2), sampleDate(), ListenStyle::show, q("Alex"), q("Sam"),
                       std::move(segments)};
}

TEST(ListeningTimelineBuilder, sharesAPieceByTextLengthAndMarksChapters)
{
    const BriefScript script = showOf({segmentOf(1, {turnOf(1, q("a")), turnOf(2, q("b"))}), segmentOf(2, {}),
                                       segmentOf(3, {turnOf(3, q("c"))})});
    using ListenTimelineBuilder::Piece;
    // 96000 bytes are 2 seconds, split 100 to 300: the first turn gets 2 * 100 / 400 = 0.5 and the
    // second the other 1.5. The weights come from the piece, not from the one-letter texts. Turn
    // 303 has no piece and gets no cue.
    const ListenTimeline shared = ListenTimelineBuilder::build(script, {Piece{{sampleUuid(301), sampleUuid(302)}, {100, 300}, 96000}});
    ASSERT_EQ(shared.cues.size(), 2);
    EXPECT_DOUBLE_EQ(shared.cues[0].end, 0.5);
    EXPECT_DOUBLE_EQ(shared.cues[1].start, 0.5);
    EXPECT_DOUBLE_EQ(shared.cues[1].end, 2.0);
    EXPECT_DOUBLE_EQ(shared.duration, 2.0);
    EXPECT_FALSE(shared.isEstimated);

    // One weight for two turns can't be matched up, so the piece is split evenly.
    const ListenTimeline even = ListenTimelineBuilder::build(script, {Piece{{sampleUuid(301), sampleUuid(302)}, {100}, 96000}});
    EXPECT_DOUBLE_EQ(even.cues[0].duration(), 1.0);
    EXPECT_DOUBLE_EQ(even.cues[1].duration(), 1.0);

    // Silent weights, an odd byte, a piece of no length and a turn not in the script.
    const ListenTimeline odd = ListenTimelineBuilder::build(
        script, {Piece{{sampleUuid(301), sampleUuid(302)}, {0, 0}, 4800}, Piece{{sampleUuid(303)}, {5}, 48001},
                 Piece{{sampleUuid(999)}, {1}, 0}, Piece{{}, {}, 48000}, Piece{{sampleUuid(998)}, {1}, -10}});
    // The pieces name 2, 1, 1, 0 and 1 turns, and each named turn gets a cue even if it takes no
    // time. Only the 48001-byte piece adds to the total: without its odd byte it is 48000 bytes,
    // or 1 second. Zero weights, a piece without turns and lengths of 0 or -10 add nothing.
    ASSERT_EQ(odd.cues.size(), 5);
    EXPECT_EQ(odd.cues[0].duration(), 0);
    EXPECT_EQ(odd.cues[1].start, 0);
    EXPECT_DOUBLE_EQ(odd.cues[2].duration(), 1.0);
    // A turn that isn't in the script has its own id in place of a segment's and gets no chapter.
    EXPECT_EQ(odd.cues[3].segmentID, sampleUuid(999));
    EXPECT_DOUBLE_EQ(odd.cues[3].start, 1.0);
    EXPECT_DOUBLE_EQ(odd.cues[4].end, 1.0);
    EXPECT_DOUBLE_EQ(odd.duration, 1.0);
    ASSERT_EQ(odd.chapters.size(), 2);
    EXPECT_EQ(odd.chapters[0].id, sampleUuid(401));
    EXPECT_EQ(odd.chapters[1].id, sampleUuid(403));

    EXPECT_EQ(ListenTimelineBuilder::build(script, {}), ListenTimeline::make({}, {}, 0, false));
    // The e and its combining accent count as one character, so 6 code points give 5.
    EXPECT_EQ(Piece::of(turnOf(1, q("cafe\u0301!")), 10), (Piece{{sampleUuid(301)}, {5}, 10}));
    // An empty text still weighs 1, which keeps the total weight of such a piece above zero.
    EXPECT_EQ(Piece::of(turnOf(1, QString()), 10).characterCounts, QList<qint64>{1});

    // Chapters close their gaps: a pause belongs to the chapter before it.
    const BriefScript two = showOf({segmentOf(1, {turnOf(1, q("a"))}), segmentOf(2, {turnOf(2, q("b"))})});
    // The cues are passed out of order, yet the marks follow the script. Chapter 1 ends at 12,
    // where the next one starts, not at 10 with its own cue, and the last chapter runs to the
    // total of 25 instead of 20.
    const QList<ListenChapterMark> marks = ListenTimelineBuilder::chapters(
        two, {ListenCue{sampleUuid(302), sampleUuid(402), 12, 20}, ListenCue{sampleUuid(301), sampleUuid(401), 0, 10}}, 25);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0], (ListenChapterMark{sampleUuid(401), q("Segment 1"), 0, 12}));
    EXPECT_EQ(marks[1], (ListenChapterMark{sampleUuid(402), q("Segment 2"), 12, 25}));
}

TEST(ListeningTimelineBuilder, estimatesFromWordsAndPauses)
{
    const QString fifteen = q("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen");
    const BriefScript script = showOf({segmentOf(1, {turnOf(1, fifteen)}), segmentOf(2, {}), segmentOf(3, {turnOf(2, q(" "))})});
    // 15 words at 150 a minute take 6 seconds. After the pause of 0.5 the next turn starts at 6.5;
    // it has no words but still gets a minimum of 0.6, so it ends at 7.1. The empty segment
    // between them adds neither a cue nor a second pause, and no pause follows the last turn.
    const ListenTimeline estimate = ListenTimelineBuilder::estimate(script, 150, 0.5);
    EXPECT_TRUE(estimate.isEstimated);
    ASSERT_EQ(estimate.cues.size(), 2);
    EXPECT_DOUBLE_EQ(estimate.cues[0].end, 6.0);
    EXPECT_DOUBLE_EQ(estimate.cues[1].start, 6.5);
    EXPECT_DOUBLE_EQ(estimate.cues[1].end, 7.1);
    EXPECT_DOUBLE_EQ(estimate.duration, 7.1);
    ASSERT_EQ(estimate.chapters.size(), 2);
    EXPECT_DOUBLE_EQ(estimate.chapters[0].end, 6.5);
    EXPECT_EQ(estimate.chapters[1].id, sampleUuid(403));

    const ListenTimeline standard = ListenTimelineBuilder::estimate(script, BriefScript::kWordsPerMinute, 0);
    EXPECT_DOUBLE_EQ(standard.cues[0].duration(), 15 / 155.0 * 60);
    // A rate of 0 leaves both turns at the minimum: 2 * 0.6 = 1.2.
    EXPECT_DOUBLE_EQ(ListenTimelineBuilder::estimate(script, 0, 0).duration, 1.2);
    EXPECT_EQ(ListenTimelineBuilder::estimate(showOf({segmentOf(1, {})}), 150, 0.5), ListenTimeline::make({}, {}, 0, true));
}

// Real speech: espeak-ng says a text, sox makes it mono 16-bit 24 kHz PCM and soxi measures it.
struct SpokenAudio {
    qint64 pcmBytes = 0;
    double seconds = 0;
};

// Returns the trimmed standard output. A program that can't start, takes over 60 seconds, crashes
// or exits with a code other than 0 records a failure and gives an empty string, which speak's
// number conversions turn into 0. ADD_FAILURE is used because googletest's fatal assertions need a
// function that returns void.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Ends a program that is still running after the timeout, before the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Writes three files named after name: the speech as synthesised, the same resampled, and its bare
// samples. The name has to differ between calls on one folder, or the files overwrite each other.
SpokenAudio speak(const QTemporaryDir& folder, const QString& name, const QString& text)
{
    const QString wav = folder.filePath(name + QStringLiteral(".wav"));
    const QString resampled = folder.filePath(name + QStringLiteral("-24k.wav"));
    const QString raw = folder.filePath(name + QStringLiteral(".raw"));
    run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text});
    run(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QStringLiteral("24000"), QStringLiteral("-c"), QStringLiteral("1"),
                                QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                QStringLiteral("signed-integer"), resampled});
    run(QStringLiteral("sox"), {resampled, QStringLiteral("-t"), QStringLiteral("raw"), raw});
    const qint64 samples = run(QStringLiteral("soxi"), {QStringLiteral("-s"), resampled}).toLongLong();
    const double seconds = run(QStringLiteral("soxi"), {QStringLiteral("-D"), resampled}).toDouble();
    const qint64 bytes = QFileInfo(raw).size();
    // The raw file has no header, so its size must equal the sample count times the frame size. A
    // mismatch means that the audio isn't in the format the timeline assumes.
    EXPECT_EQ(bytes, samples * ListenAudioSpec::kBytesPerFrame) << name.toStdString();
    return SpokenAudio{bytes, seconds};
}

TEST(ListeningTimelineBuilder, timesAShowFromItsSpokenAudio)
{
    for (const char* program : {"espeak-ng", "sox", "soxi"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs espeak-ng and sox)";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const BriefScriptTurn opening = turnOf(1, q("Good morning, here is your brief."));
    const BriefScriptTurn question = turnOf(2, q("What needs me?"));
    const BriefScriptTurn answer = turnOf(3, q("Two approvals are waiting for you, both about the invoices."));
    const BriefScriptTurn closing = turnOf(4, q("That is all for today."));
    const BriefScript script = showOf({segmentOf(1, {opening}), segmentOf(2, {question, answer}), segmentOf(3, {closing})});

    const SpokenAudio first = speak(folder, QStringLiteral("opening"), opening.text);
    // One piece speaks the exchange of the second segment, as a dialogue provider would.
    const SpokenAudio exchange = speak(folder, QStringLiteral("exchange"), question.text + u' ' + answer.text);
    const SpokenAudio last = speak(folder, QStringLiteral("closing"), closing.text);
    using ListenTimelineBuilder::Piece;
    // The exchange is one recording, so its measured length doesn't tell where the question ends;
    // the character counts decide that. They are 14 and 59, so the question gets 14/73 of the
    // time, about 19 percent.
    const qint64 questionLength = text::characterCount(question.text);
    const qint64 answerLength = text::characterCount(answer.text);
    const ListenTimeline timeline = ListenTimelineBuilder::build(
        script, {Piece::of(opening, first.pcmBytes),
                 Piece{{question.id, answer.id}, {questionLength, answerLength}, exchange.pcmBytes},
                 Piece::of(closing, last.pcmBytes)});

    constexpr double kClose = 1e-3;
    ASSERT_EQ(timeline.cues.size(), 4);
    EXPECT_EQ(timeline.cues[0].start, 0);
    EXPECT_NEAR(timeline.cues[0].end, first.seconds, kClose);
    EXPECT_NEAR(timeline.cues[1].start, first.seconds, kClose);
    // Multiplying by the seconds first keeps the calculation in double; the two lengths alone
    // would divide as integers and give 0.
    EXPECT_NEAR(timeline.cues[1].duration(), exchange.seconds * questionLength / (questionLength + answerLength), kClose);
    EXPECT_NEAR(timeline.cues[2].end, first.seconds + exchange.seconds, kClose);
    EXPECT_NEAR(timeline.cues[3].start, first.seconds + exchange.seconds, kClose);
    EXPECT_NEAR(timeline.duration, first.seconds + exchange.seconds + last.seconds, kClose);
    EXPECT_EQ(timeline.cues[2].segmentID, sampleUuid(402));

    ASSERT_EQ(timeline.chapters.size(), 3);
    EXPECT_EQ(timeline.chapters[1].title, u"Segment 2");
    EXPECT_NEAR(timeline.chapters[1].start, first.seconds, kClose);
    EXPECT_NEAR(timeline.chapters[1].end, first.seconds + exchange.seconds, kClose);
    EXPECT_DOUBLE_EQ(timeline.chapters[2].end, timeline.duration);
    EXPECT_EQ(timeline.cueIndex(first.seconds + exchange.seconds * 0.99), 2);
}

} // namespace
