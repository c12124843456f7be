// The trace ring over a real file in a private folder: trimming, reloading, clearing, the files
// it refuses to read and the one it keeps aside, and calls from two threads.

#include "QuillmarVoice/Traces/IntentTraceStore.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Paths.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// 2026-03-01T09:15:42.250Z plus `n` seconds.
IntentTrace trace(int n)
{
    // The quarter second is there to be lost: trace(1) starts at 09:15:43.250 and is stored as
    // 09:15:43Z.
    const Date started = Date::fromUnixMilliseconds(1772356542250LL + n * 1000LL);
    // The id is random, so two calls with the same n give different traces. Tests that compare
    // bytes have to keep the trace they recorded.
    return IntentTrace(QUuid::createUuid(), started, u"utterance %1"_s.arg(n),
                       ResolutionResult{ResolvedIntent::unclear(), ResolverSource::cloud, 0.5}, std::nullopt,
                       std::nullopt, std::nullopt, {{u"resolve"_s, n}});
}

QList<QString> transcripts(const QList<IntentTrace>& traces)
{
    QList<QString> out;
    for (const IntentTrace& t : traces)
        out.append(t.transcript());
    return out;
}

// Both ends are included: numbered(3, 5) gives three entries.
QList<QString> numbered(int from, int to)
{
    QList<QString> out;
    for (int n = from; n <= to; ++n)
        out.append(u"utterance %1"_s.arg(n));
    return out;
}

template <typename T>
T run(QCoro::Task<T> task)
{
    // The limit makes a job that never ends fail the test instead of hanging it.
    return runTask(task, 20s);
}

QList<IntentTrace> held(IntentTraceStore& store)
{
    // all() queues behind the load and any earlier jobs, so its return also shows that those are
    // done.
    return run(store.all());
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    // The value for a failed stat lies above 07777, so it cannot match a real mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
}

QByteArray fileOf(const QList<IntentTrace>& traces)
{
    // Uses the store's own encoder and date form, which is what lets tests compare whole files
    // byte by byte.
    return encodeJson(traces, DateForm::iso8601Seconds);
}

class IntentTraceStoreTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    // Initialised from home, which must therefore be declared first. The subfolder does not exist
    // yet, so the store has to create it.
    const QString path = home.path() + u"/QuillmarVoice/intent-traces.json"_s;
};

TEST_F(IntentTraceStoreTest, TheRingKeepsTheNewestUpToItsCapacity)
{
    // Each entry holds the capacity asked for, the one in effect and the number of traces
    // recorded. For {3, 3, 5} the ring ends with 5 - 3 + 1 = 3 up to 5.
    const QList<std::tuple<qint64, qsizetype, int>> cases{{0, 1, 3}, {-3, 1, 3}, {1, 1, 3}, {3, 3, 5}, {200, 200, 201}};
    for (const auto& [asked, capacity, records] : cases) {
        SCOPED_TRACE(asked);
        IntentTraceStore store(asked, std::nullopt);
        EXPECT_EQ(store.capacity(), capacity);
        for (int n = 1; n <= records; ++n)
            run(store.record(trace(n)));
        EXPECT_EQ(transcripts(held(store)), numbered(records - int(capacity) + 1, records));
    }
    EXPECT_TRUE(QDir(home.path()).isEmpty());
    EXPECT_EQ(IntentTraceStore::defaultCapacity, 200);
}

TEST_F(IntentTraceStoreTest, TheFileIsOwnerOnlyAndReadsBackInANewStore)
{
    // Needs XDG_DATA_HOME set in the environment the test runs in.
    EXPECT_EQ(IntentTraceStore::defaultFileURL(),
              qEnvironmentVariable("XDG_DATA_HOME") + u"/QuillmarVoice/intent-traces.json"_s);
    IntentTrace first = trace(1);
    IntentTrace second = trace(2);
    second.validation = ValidationOutcome::failed(u"I couldn't find a worker called atlas."_s);
    second.policyDecision = PolicyDecision();
    second.execution = ExecutionOutcome();
    {
        // The inner scope destroys the store, which waits for its jobs, before the file is
        // examined.
        IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
        run(store.record(first));
        // The store keeps its own copy.
        second.stageLatenciesMs.insert(u"validate"_s, 12);
        run(store.record(second));
        // Made after the record has ended, so the reloaded trace must show 12 for validate and no
        // execute entry.
        second.stageLatenciesMs.insert(u"execute"_s, 99);
    }
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);

    const QByteArray file = contents(path);
    const QByteArray firstText = encodeJson(first, DateForm::iso8601Seconds);
    // The oldest trace comes first in the file as well, directly after the bracket, with no white
    // space.
    EXPECT_TRUE(file.startsWith(QByteArray("[" + firstText + ","))) << file.toStdString();
    // Stages that are not set are left out of the JSON instead of being written as null.
    EXPECT_FALSE(firstText.contains("validation") || firstText.contains("policyDecision") ||
                 firstText.contains("execution"));
    EXPECT_TRUE(firstText.contains(QByteArray("\"id\":\"" + uuidText(first.id()).toLatin1() + "\"")));
    EXPECT_TRUE(firstText.contains("\"startedAt\":\"2026-03-01T09:15:43Z\"")) << firstText.toStdString();
    // Stages that are set but hold nothing are written as empty objects, which is how they stay
    // distinct from unset ones. The check relies on the members being in alphabetical order.
    EXPECT_TRUE(file.contains("\"execution\":{},\"id\"") && file.contains("\"policyDecision\":{},\"resolution\""));

    IntentTraceStore reloaded(IntentTraceStore::defaultCapacity, path);
    const QList<IntentTrace> traces = held(reloaded);
    ASSERT_EQ(traces.size(), 2);
    // Compared with the whole second, because the fraction did not survive the file.
    EXPECT_EQ(traces[0].startedAt(), Date::fromUnixSeconds(1772356543));
    EXPECT_EQ(traces[1].stageLatenciesMs, (QMap<QString, qint64>{{u"resolve"_s, 2}, {u"validate"_s, 12}}));
    EXPECT_EQ(traces[1].validation, second.validation);
    EXPECT_TRUE(traces[1].policyDecision && traces[1].execution);
    // Encoding the reloaded list gives the same bytes, so a load and rewrite without changes does
    // not alter the file.
    EXPECT_EQ(fileOf(traces), file);

    // The optional stages may be null or any value; members the store does not know are left.
    QByteArray lenient = fileOf({first});
    // Null reads as unset, while the 5 for policyDecision reads as set: for that member only its
    // presence counts.
    lenient.replace("\"id\"", "\"extra\":[1],\"validation\":null,\"policyDecision\":5,\"execution\":null,\"id\"");
    writeTestFile(path + u".other"_s, lenient);
    IntentTraceStore other(IntentTraceStore::defaultCapacity, path + u".other"_s);
    const QList<IntentTrace> read = held(other);
    ASSERT_EQ(read.size(), 1) << lenient.toStdString();
    EXPECT_TRUE(read[0].policyDecision && !read[0].execution && !read[0].validation);

    run(reloaded.clear());
    // Clearing writes an empty list rather than deleting the file.
    EXPECT_EQ(contents(path), "[]");
    IntentTraceStore cleared(IntentTraceStore::defaultCapacity, path);
    EXPECT_TRUE(held(cleared).isEmpty());
}

TEST_F(IntentTraceStoreTest, ALongFileIsTrimmedFromTheFrontAndRewrittenOnlyAtTheNextChange)
{
    QList<IntentTrace> traces;
    for (int n = 1; n <= 500; ++n)
        traces.append(trace(n));
    writeTestFile(path, fileOf(traces));
    IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
    EXPECT_EQ(transcripts(held(store)), numbered(301, 500));
    // Loading alone writes nothing: the file still holds all 500 although the ring holds 200.
    EXPECT_EQ(contents(path), fileOf(traces));
    run(store.persist());
    // mid(300) skips utterances 1 to 300, leaving 301 to 500.
    EXPECT_EQ(contents(path), fileOf(traces.mid(300)));
    run(store.record(trace(501)));
    // One more trace pushes out 301, the oldest held.
    EXPECT_EQ(transcripts(held(store)), numbered(302, 501));
    IntentTraceStore reloaded(IntentTraceStore::defaultCapacity, path);
    EXPECT_EQ(transcripts(held(reloaded)), numbered(302, 501));
}

TEST_F(IntentTraceStoreTest, AFileThatDoesNotReadStartsAnEmptyRingAndIsKeptAside)
{
    const QByteArray valid = fileOf({trace(1)});
    QByteArray missingMember = valid;
    // Dropping this member makes the trace undecodable, which shows that it is required.
    missingMember.replace(",\"stageLatenciesMs\":{\"resolve\":1}", "");
    QByteArray fraction = valid;
    // The store's date form takes whole seconds only, so a fraction makes the file unreadable.
    fraction.replace("09:15:43Z", "09:15:43.250Z");
    // The second case joins a good trace and a bad one in a single array, and the good one is not
    // rescued. The last is valid JSON, an empty list padded with blanks, so only its size above 8
    // MiB can be the reason it is refused.
    const QList<std::pair<const char*, QByteArray>> cases{
        {"not JSON", "utterance 1 was not json"},
        {"one bad trace", valid.chopped(1) + "," + missingMember.mid(1)},
        {"fractional seconds", fraction},
        {"an object", "{}"},
        {"9 MiB", "[" + QByteArray(9 * 1024 * 1024, ' ') + "]"},
    };
    LogCapture log("com.quillmar.companion.intent-traces");
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeTestFile(path, bytes);
        const IntentTrace next = trace(2);
        {
            IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
            EXPECT_TRUE(held(store).isEmpty());
            // Reading leaves the bad file where it is; the move waits for the first write.
            EXPECT_EQ(contents(path), bytes);
            run(store.record(next));
        }
        // The new file holds the new trace alone; nothing is merged from the old one.
        EXPECT_EQ(contents(path), fileOf({next}));
        // The last unreadable file only.
        EXPECT_EQ(contents(path + u".unreadable"_s), bytes);
    }
    // One line for each case: the read is logged, while the move aside and the write after it
    // succeed silently.
    EXPECT_EQ(log.lines.size(), cases.size());
    for (const QString& line : log.lines) {
        EXPECT_TRUE(line.contains(path)) << line.toStdString();
        // Some of the files contain this word, so a line quoting their content would fail here.
        EXPECT_FALSE(line.contains(u"utterance"_s)) << line.toStdString();
    }
}

TEST_F(IntentTraceStoreTest, AMissingOrEmptyFileStartsEmptyWithoutComplaint)
{
    LogCapture log("com.quillmar.companion.intent-traces");
    // First with no file at all, then with one of zero bytes.
    for (const bool empty : {false, true}) {
        if (empty)
            writeTestFile(path, {});
        IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
        EXPECT_TRUE(held(store).isEmpty());
        // Loading does not create a missing file.
        EXPECT_EQ(QFileInfo::exists(path), empty);
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(path + u".unreadable"_s));
}

TEST_F(IntentTraceStoreTest, ALinkInThePlaceIsNeitherReadNorWrittenThrough)
{
    const QString target = home.path() + u"/elsewhere.json"_s;
    // The target holds valid traces, so an empty ring can only mean that the link was not
    // followed.
    const QByteArray planted = fileOf({trace(1)});
    writeTestFile(target, planted);
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(QFile::link(target, path));
    {
        IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
        EXPECT_TRUE(held(store).isEmpty());
        run(store.record(trace(2)));
    }
    // Writing through the link would have replaced these bytes.
    EXPECT_EQ(contents(target), planted);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    // The link itself was moved, not a copy of what it points to.
    EXPECT_TRUE(QFileInfo(path + u".unreadable"_s).isSymLink());
    IntentTraceStore reloaded(IntentTraceStore::defaultCapacity, path);
    EXPECT_EQ(transcripts(held(reloaded)), QList<QString>{u"utterance 2"_s});
}

TEST_F(IntentTraceStoreTest, AFolderInThePlaceLeavesTheStoreWorkingInMemoryAndIsLoggedOnce)
{
    // The folder stands at the file's own path and is not empty, so an atomic replace cannot take
    // its place.
    ASSERT_TRUE(QDir().mkpath(path + u"/inside"_s));
    LogCapture log("com.quillmar.companion.intent-traces");
    IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
    for (int n = 1; n <= 3; ++n)
        run(store.record(trace(n)));
    run(store.clear());
    run(store.record(trace(4)));
    // clear worked in memory although its write failed, so only the trace recorded after it is
    // left.
    EXPECT_EQ(transcripts(held(store)), QList<QString>{u"utterance 4"_s});
    EXPECT_TRUE(QFileInfo(path + u"/inside"_s).isDir());
    // One line for the read, one for the first failed write.
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join(u'\n').toStdString();
    for (const QString& line : log.lines) {
        EXPECT_TRUE(line.contains(path)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"utterance"_s)) << line.toStdString();
    }
}

TEST_F(IntentTraceStoreTest, RecordsFromTwoThreadsAreAllKeptInTheirOrder)
{
    // Twice 40 is 80, below the capacity of 200, so nothing is trimmed and a missing trace would
    // mean a lost job.
    constexpr int kEach = 40;
    IntentTraceStore store(IntentTraceStore::defaultCapacity, path);
    const auto recorder = [&store](int first) {
        return QThread::create([&store, first] {
            // Each thread waits for one record to end before it makes the next. How the two
            // threads interleave is left open; only the order within each is checked.
            for (int n = first; n < first + kEach; ++n)
                run(store.record(trace(n)));
        });
    };
    std::unique_ptr<QThread> one(recorder(1000));
    std::unique_ptr<QThread> two(recorder(2000));
    one->start();
    two->start();
    ASSERT_TRUE(one->wait(QDeadlineTimer(60s)) && two->wait(QDeadlineTimer(60s)));

    const QList<IntentTrace> traces = held(store);
    ASSERT_EQ(traces.size(), 2 * kEach);
    QList<QString> fromOne;
    QList<QString> fromTwo;
    // The prefix covers 1000 to 1039 and none of the numbers from 2000 on.
    for (const QString& transcript : transcripts(traces))
        (transcript.startsWith(u"utterance 1"_s) ? fromOne : fromTwo).append(transcript);
    EXPECT_EQ(fromOne, numbered(1000, 1000 + kEach - 1));
    EXPECT_EQ(fromTwo, numbered(2000, 2000 + kEach - 1));
    IntentTraceStore reloaded(IntentTraceStore::defaultCapacity, path);
    // The second store reads the file while the first is still alive, since each record had
    // finished its write before its task ended.
    EXPECT_EQ(fileOf(held(reloaded)), fileOf(traces));
}

} // namespace
