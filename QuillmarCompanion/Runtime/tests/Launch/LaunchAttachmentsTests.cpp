/*
 * Checks what is held for a worker until its launch collects it. Files arrive whole or as a begin,
 * chunks and an end; both ways lead to one list per key, and the key is derived from the worker's
 * name. Unfinished transfers are kept apart but count towards the same total. Sizes are checked
 * per transfer, per key and over all keys, and a manual clock drives the expiry. A control file
 * takes another path: it is parsed into session and launch hints and never joins the list.
 */
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "support/HostOwnerFakes.h"
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"
#include "QuillmarCompanion/Runtime/tests/RuntimeFixture.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RuntimeLogCapture;
using quillmar::tests::runWithin;
using namespace std::chrono_literals;

namespace {

// 25 MiB, or 26214400 bytes, the number that appears in the expected log lines.
constexpr qint64 kCap = ILaunchAttachments::kMaximumTransferBytes;
constexpr qint64 kMiB = 1024 * 1024;

class LaunchAttachmentsTest : public ::testing::Test {
protected:
    // Builds the service at first use and binds its ports before handing it out. A test can
    // therefore change a setting first and have it in place when the service is made.
    LaunchService& launch()
    {
        if (!m_launch) {
            m_launch = std::make_unique<LaunchService>(LaunchService::Deps{.basics = {clock, defaults}});
            m_launch->ports().vault.bind(std::make_shared<quillmar::runtime::tests::NoStoredKeys>());
            m_launch->ports().agents.bind(std::make_shared<AgentProgramDiscovery>());
        }
        return *m_launch;
    }

    // Plays a whole transfer under one new ID. It keeps sending after a refusal or a drop, so the
    // later chunks and the end also show that an ID no longer known is ignored.
    void transfer(const QString& worker, const QString& name, qint64 declared, const QList<QByteArray>& chunks,
                  bool cancelled = false)
    {
        const QUuid id = QUuid::createUuid();
        runWithin(launch().beginAttachmentTransfer(worker, id, name, declared));
        for (const QByteArray& chunk : chunks)
            runWithin(launch().appendAttachmentChunk(id, chunk));
        runWithin(launch().endAttachmentTransfer(id, cancelled));
    }

    void send(const QString& worker, const QString& name, const QByteArray& data)
    {
        runWithin(launch().acceptSpawnAttachment(name, data, worker));
    }

    // Moves the clock, then turns the event loop several times, so that work queued by an earlier
    // turn gets to run before the test looks at the result.
    void advance(std::chrono::seconds by)
    {
        clock.advance(by);
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // Takes the derived key, such as "my-bot", and not the worker's name. A key without files
    // gives an empty list.
    [[nodiscard]] QStringList names(const QString& key)
    {
        QStringList out;
        for (const SpawnAttachment& file : launch().pendingAttachmentsByName().value(key))
            out.append(file.name);
        return out;
    }

    // Matches part of a line, so callers can leave out the prefix or an amount they do not pin
    // down.
    bool logged(QStringView text) const
    {
        return std::any_of(log.lines.cbegin(), log.lines.cend(), [&](const QString& line) { return line.contains(text); });
    }

    // Declared before the settings, whose file path is built from it; members are initialized in
    // this order.
    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    RuntimeLogCapture log;
    // Declared last and so destroyed first, while the clock, the settings and the log still exist.
    std::unique_ptr<LaunchService> m_launch;
};

// Covers both sides of each limit: exactly the cap is accepted, one byte more is not, and the
// bytes received must equal the declared size.
TEST_F(LaunchAttachmentsTest, TransfersAreCheckedAgainstWhatTheyDeclared)
{
    const QByteArray whole(kCap, 'x');
    // The cap is sent as 1 MiB and the remaining 24 MiB. The name loses its folder part,
    // "../notes.txt" becoming "notes.txt", and the worker "Exact" is filed under "exact".
    transfer(QStringLiteral("Exact"), QStringLiteral("../notes.txt"), kCap, {whole.left(kMiB), whole.mid(kMiB)});
    EXPECT_EQ(names(QStringLiteral("exact")), QStringList{QStringLiteral("notes.txt")});
    EXPECT_EQ(launch().pendingAttachmentsByName().value(QStringLiteral("exact")).value(0).data.size(), kCap);
    EXPECT_TRUE(launch().pendingAttachmentPartials().isEmpty());

    struct Case {
        const char* what;
        qint64 declared;
        QList<QByteArray> chunks;
        bool cancelled;
        QString line;
    };
    // Too much is noticed at the chunk that passes the declared size: 3 + 2 = 5 of 4 bytes. Too
    // little is noticed only at the end: 3 of 4 bytes. A size outside the range is refused at the
    // begin. Cancelling is normal and logs nothing.
    const Case cases[] = {
        {"one byte over the cap", kCap + 1, {}, false,
         QStringLiteral("rejecting attachment transfer a.bin for Over: declared 26214401 B exceeds cap 26214400 B")},
        {"a negative size", -1, {}, false, QStringLiteral("rejecting attachment transfer a.bin for Over: declared -1 B")},
        {"more than declared", 4, {QByteArray("abc"), QByteArray("de")}, false,
         QStringLiteral("dropping attachment transfer a.bin: received 5 B past declared 4 B")},
        {"fewer than declared", 4, {QByteArray("abc")}, false,
         QStringLiteral("dropping attachment transfer a.bin: received 3 B of declared 4 B")},
        {"cancelled", 3, {QByteArray("abc")}, true, QString()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        log.lines.clear();
        transfer(QStringLiteral("Over"), QStringLiteral("a.bin"), item.declared, item.chunks, item.cancelled);
        EXPECT_FALSE(launch().pendingAttachmentsByName().contains(QStringLiteral("over")));
        EXPECT_TRUE(launch().pendingAttachmentPartials().isEmpty());
        if (item.line.isEmpty())
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
        else
            EXPECT_TRUE(logged(item.line)) << log.lines.join(u'\n').toStdString();
    }
    // A chunk or end for no transfer is ignored.
    runWithin(launch().appendAttachmentChunk(QUuid::createUuid(), QByteArray("x")));
    runWithin(launch().endAttachmentTransfer(QUuid::createUuid(), false));
    // The one entry left is the first transfer's; none of the refused ones added or removed
    // anything.
    EXPECT_EQ(launch().pendingAttachmentsByName().size(), 1);
}

// Two limits apply together: a key may hold 25 MiB, and all keys together 100 MiB. A file that
// passes either is dropped, and what was held before stays.
TEST_F(LaunchAttachmentsTest, OneKeyHoldsAtMostTheCapAndAllKeysTheTotal)
{
    // "My Bot" and "my-bot" give the same key, so their sizes add up: 20 MiB and 20 MiB make
    // 41943040 bytes, over the cap, and the second file goes.
    send(QStringLiteral("My Bot"), QStringLiteral("one.bin"), QByteArray(20 * kMiB, 'a'));
    send(QStringLiteral("my-bot"), QStringLiteral("two.bin"), QByteArray(20 * kMiB, 'b'));
    EXPECT_EQ(names(QStringLiteral("my-bot")), QStringList{QStringLiteral("one.bin")});
    EXPECT_TRUE(logged(u"dropping attachment two.bin for my-bot: buffered 41943040 B exceeds cap 26214400 B"));
    // A file sent in one message keeps its name.
    send(QStringLiteral("my-bot"), QStringLiteral("../x"), QByteArray("small"));
    // Only the file that did not fit was dropped; the key still takes a smaller one.
    EXPECT_EQ(names(QStringLiteral("my-bot")), (QStringList{QStringLiteral("one.bin"), QStringLiteral("../x")}));

    // Four more workers of 20 MiB each pass the total of 100 MiB with the fifth.
    for (int worker = 0; worker < 4; ++worker)
        send(QStringLiteral("w%1").arg(worker), QStringLiteral("f"), QByteArray(20 * kMiB, 'c'));
    // The keys are my-bot, w0, w1 and w2, holding 80 MiB and the 5 bytes of "small". Another 20
    // MiB for w3 would pass 100 MiB by exactly those 5 bytes.
    EXPECT_EQ(launch().pendingAttachmentsByName().size(), 4);
    EXPECT_TRUE(logged(u"dropping attachment f for w3: buffered in all "));
    // A transfer's declared size counts from its begin.
    runWithin(launch().beginAttachmentTransfer(QStringLiteral("late"), QUuid::createUuid(), QStringLiteral("big"),
                                               20 * kMiB));
    // Refused at the begin, before any byte arrived, since the declared 20 MiB would pass the
    // total in the same way.
    EXPECT_TRUE(launch().pendingAttachmentPartials().isEmpty());
    EXPECT_TRUE(logged(u"rejecting attachment transfer big for late: buffered in all "));
    EXPECT_FALSE(logged(u"[Sandbox]"));
}

TEST_F(LaunchAttachmentsTest, TheTotalIsASetting)
{
    // Set before the first call of launch(), which creates the service. With a total of 10, the 8
    // bytes for "a" fit, and 3 more for "b" would make 11.
    defaults.setDouble(kMaxBufferedAttachmentBytesKey.toString(), 10);
    send(QStringLiteral("a"), QStringLiteral("f"), QByteArray(8, 'x'));
    send(QStringLiteral("b"), QStringLiteral("f"), QByteArray(3, 'x'));
    EXPECT_EQ(launch().pendingAttachmentsByName().keys(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(launch().bufferedBytes(), 8);
}

// Files expire as a list, counted from the first one; a later file does not extend the time. A
// transfer has its own, longer time, counted from its begin.
TEST_F(LaunchAttachmentsTest, UncollectedFilesAndTransfersAreForgotten)
{
    send(QStringLiteral("bot"), QStringLiteral("first"), QByteArray("1"));
    advance(100s);
    send(QStringLiteral("bot"), QStringLiteral("second"), QByteArray("2"));
    runWithin(launch().beginAttachmentTransfer(QStringLiteral("bot"), QUuid::createUuid(), QStringLiteral("t"), 5));
    // Now 179 s after the first file, just short of the limit, so both files must still be there.
    advance(79s);
    EXPECT_EQ(names(QStringLiteral("bot")).size(), 2);
    advance(2s);
    // 180 s after the first file: the whole list goes, the second file with it.
    EXPECT_FALSE(launch().pendingAttachmentsByName().contains(QStringLiteral("bot")));
    // The transfer began at 100 s and is only 81 s old here. After the next step it is 301 s old
    // and has been forgotten.
    EXPECT_EQ(launch().pendingAttachmentPartials().size(), 1);
    advance(220s);
    EXPECT_TRUE(launch().pendingAttachmentPartials().isEmpty());
}

// A file named _session.json is read as settings for the coming launch. Values that cannot be read
// leave no hint, and the file is not buffered even when it is not JSON.
TEST_F(LaunchAttachmentsTest, TheControlFileLeavesHintsAndIsNotBuffered)
{
    const QString id = QStringLiteral("0F4C7A3E-1B2C-4D5E-8F90-A1B2C3D4E5F6");
    struct Case {
        const char* what;
        QByteArray json;
        // An empty optional means that no hint may exist under the key at all.
        std::optional<PendingSessionHint> session;
        std::optional<LaunchIntent> launch;
    };
    LaunchIntent chat;
    chat.sourceSurface = LaunchSurface::chat;
    LaunchIntent cloud;
    cloud.runtimePreference = *RuntimePreference::parseShortForm(QStringLiteral("cloud:box-1"));
    LaunchIntent options;
    options.contractID = QStringLiteral("c-1");
    // The values as they are stored, cleaned from the last row's input: " +03 " becomes "3", "
    // both " loses its spaces, and " a, ,b,a" loses its empty and repeated parts.
    options.spawnMetadata = {{QStringLiteral("squadConcurrency"), QStringLiteral("3")},
                             {QStringLiteral("memory"), QStringLiteral("both")},
                             {QStringLiteral("computerUse"), QStringLiteral("true")},
                             {QStringLiteral("knowledge.alsoKnows"), QStringLiteral("a,b")}};
    const Case cases[] = {
        {"not JSON", "{nope", std::nullopt, std::nullopt},
        {"an array", "[1]", std::nullopt, std::nullopt},
        {"surface only", R"({"surface":"chat"})", std::nullopt, chat},
        {"surface in another case", R"({"surface":"Chat"})", std::nullopt, std::nullopt},
        {"an id that is no UUID", R"({"sessionID":"nope","name":""})", std::nullopt, std::nullopt},
        {"an id and a name", ("{\"sessionID\":\"" + id.toUtf8() + "\",\"name\":\"Case\"}"),
         PendingSessionHint{WorkSessionID::fromString(id), QStringLiteral("Case")}, std::nullopt},
        {"a cloud runtime", R"({"runtime":"cloud:box-1"})", std::nullopt, cloud},
        {"an unparsable runtime", R"({"runtime":"moon"})", std::nullopt, std::nullopt},
        {"launch options",
         R"({"contractID":"c-1","squadConcurrency":" +03 ","memory":" both ","computerUse":"true",)"
         R"("knowledge.alsoKnows":" a, ,b,a"})",
         std::nullopt, options},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // The rows share one key, so a hint left by an earlier row would otherwise pass for a
        // result of this one.
        launch().editPendingSessionHintByName([](auto& byName) { byName.clear(); });
        launch().editPendingLaunchHintByName([](auto& byName) { byName.clear(); });
        send(QStringLiteral("Bot One"), QStringLiteral("_session.json"), item.json);
        EXPECT_EQ(launch().pendingSessionHintByName().value(QStringLiteral("bot-one")), item.session.value_or(PendingSessionHint{}));
        // value() gives a default hint for a missing key, so the comparison above cannot tell "no
        // hint" from "an empty hint"; this check can.
        EXPECT_EQ(launch().pendingSessionHintByName().contains(QStringLiteral("bot-one")), item.session.has_value());
        EXPECT_EQ(launch().pendingLaunchHintByName().value(QStringLiteral("bot-one")), item.launch.value_or(LaunchIntent{}));
        EXPECT_EQ(launch().pendingLaunchHintByName().contains(QStringLiteral("bot-one")), item.launch.has_value());
        EXPECT_TRUE(launch().pendingAttachmentsByName().isEmpty());
    }
}

// Calls the parser directly with one option at a time. A value that does not qualify leaves its
// key out instead of storing a default.
TEST(LaunchSpawnMetadata, OnlyQualifyingStringsWriteEntries)
{
    // JSON true and the number 3 do not count, only strings do. The concurrency must be a positive
    // whole number up to 9223372036854775807; one more is refused. "true " with its space fails.
    // Of six alsoKnows parts the first five are kept.
    const struct {
        const char* json;
        StringMap expected;
    } cases[] = {
        {R"({"computerUse":true})", {}},
        {R"({"computerUse":"true "})", {}},
        {R"({"squadConcurrency":"0"})", {}},
        {R"({"squadConcurrency":"-2"})", {}},
        {R"({"squadConcurrency":"1.5"})", {}},
        {R"({"squadConcurrency":"+"})", {}},
        {R"({"squadConcurrency":"1 2"})", {}},
        {R"({"squadConcurrency":"9223372036854775808"})", {}},
        {R"({"squadConcurrency":"9223372036854775807"})",
         {{QStringLiteral("squadConcurrency"), QStringLiteral("9223372036854775807")}}},
        {R"({"squadConcurrency":3})", {}},
        {R"({"memory":"Session"})", {}},
        {R"({"memory":"session"})", {{QStringLiteral("memory"), QStringLiteral("session")}}},
        {R"({"knowledge.alsoKnows":" , ,"})", {}},
        {R"({"knowledge.alsoKnows":"a,b,c,d,e,f"})", {{QStringLiteral("knowledge.alsoKnows"), QStringLiteral("a,b,c,d,e")}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.json);
        EXPECT_EQ(launchSpawnMetadata(QJsonDocument::fromJson(item.json).object()), item.expected);
    }
    // The surface name is matched with its case, which is why "Chat" leaves no launch hint in the
    // test above.
    EXPECT_EQ(enumFromRawValue<LaunchSurface>(u"Chat"), std::nullopt);
}

} // namespace
