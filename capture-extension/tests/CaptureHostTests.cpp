// QuillmarCapture run as a browser runs it: framed messages written to its standard input,
// framed replies read back from its standard output, in a data home of the test's own; and
// what it leaves in the app-group container.

#include "CaptureHostRun.h"

#include "QuillmarCore/Capture/tests/CaptureTestHome.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

#include <functional>
#include <optional>

#include <unistd.h>

namespace quillmar::capturehost::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::CaptureTestHome;

// Replies are compared with these as whole objects, so each sentence must match the program's
// wording character for character; rewording one there means changing it here.
const QString kUnreadable = u"The capture didn't arrive in a readable form."_s;
const QString kNoStorage = u"Quillmar can't reach its shared storage on this computer. Reinstall the app and try again."_s;
const QString kHandOver = u"Couldn't hand that capture to Quillmar on this computer."_s;
const QString kNotReady =
    u"Quillmar isn't accepting captures right now. Open the app and check Settings \u203A Browser capture."_s;

// Text that doesn't parse, or isn't an object, comes back as an empty object, so a slip in an
// expected literal shows up as a comparison against `{}`.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject refused(const QString& sentence)
{
    return QJsonObject{{u"ok"_s, false}, {u"error"_s, sentence}};
}

// Whole replies, not samples of them: a member added to any of these answers fails the comparisons
// below.
const QJsonObject kPong = object(R"({"ok":true,"pong":true})");
const QJsonObject kReady = object(R"({"ok":true,"transport":"app-group"})");
const QJsonObject kQueued = object(R"({"ok":true,"queued":true})");

// Takes the array as JSON text; "[]" gives the reply for an empty list, which still carries the
// `cases` member.
QJsonObject casesReply(const QByteArray& cases)
{
    return QJsonObject{{u"ok"_s, true}, {u"cases"_s, QJsonDocument::fromJson(cases).array()}};
}

// The suite as the companion would have left it; an unset member is never written.
struct Suite {
    // Optional, so that a key never stored and a key stored with an empty value are separate
    // set-ups: `.reason = u""_s` writes the key, leaving it out does not.
    std::optional<bool> ready = {};
    std::optional<QString> reason = {};
    std::optional<QByteArray> cases = {};
    // Bytes put in place of an INI file.
    std::optional<QByteArray> raw = {};
    bool noContainer = false;

    // The members are taken in order of precedence: `noContainer` wins over everything, `raw` over
    // the three keys. It returns void because the fatal assertion inside needs that; a failed open
    // ends only this function, not the test that called it.
    void writeInto(CaptureTestHome& home) const
    {
        if (noContainer) {
            home.removeContainer();
            return;
        }
        // Made even when nothing is stored, so a default `Suite` means a container without a suite
        // file, which is a different state from no container.
        QDir().mkpath(home.container());
        if (raw) {
            QFile file(home.suite());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*raw);
            return;
        }
        if (!ready && !reason && !cases)
            return;
        // The settings object writes its file when it is destroyed at the end of this function, so
        // the suite is complete on disk before the child starts.
        QSettings suite(home.suite(), QSettings::IniFormat);
        if (ready)
            suite.setValue(u"quillmar.captureReady"_s, *ready);
        if (reason)
            suite.setValue(u"quillmar.captureReason"_s, *reason);
        // Stored as a byte array, which the INI format writes as `@ByteArray(...)`; the
        // hand-written `raw` row in the table imitates that form.
        if (cases)
            suite.setValue(u"companion.captureCases"_s, *cases);
    }
};

// The drop files' contents, after checking that every name in the folder is a drop file's.
QList<QJsonObject> dropFiles(const CaptureTestHome& home)
{
    // Upper-case UUID text and ".json", anchored at both ends, so a temporary or half-named file
    // in the folder fails the check too.
    static const QRegularExpression kName(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$"_s);
    QList<QJsonObject> out;
    for (const QString& name : home.incomingNames()) {
        // Non-fatal checks, as this function returns a value. A file that doesn't parse still adds
        // an empty object, so the list keeps one entry for each name.
        EXPECT_TRUE(kName.match(name).hasMatch()) << name.toStdString();
        QJsonParseError error{};
        const QByteArray bytes = CaptureTestHome::readAll(home.inIncoming(name));
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
        // Written compactly, one object.
        EXPECT_FALSE(bytes.contains('\n')) << bytes.toStdString();
        out.append(document.object());
    }
    return out;
}

// Equal as lists in any order.
void expectSameObjects(QList<QJsonObject> actual, const QList<QJsonObject>& expected, const char* name)
{
    // `actual` is a copy that is struck off one match at a time, so duplicates count: two equal
    // captures need two equal files. What remains at the end was not expected. Order is ignored
    // because file names say nothing about which capture came first.
    for (const QJsonObject& one : expected) {
        const qsizetype at = actual.indexOf(one);
        EXPECT_GE(at, 0) << name << ": no drop file holds " << QJsonDocument(one).toJson().toStdString();
        if (at >= 0)
            actual.removeAt(at);
    }
    EXPECT_TRUE(actual.isEmpty()) << name << ": " << actual.size() << " drop files more than expected";
}

// One run of the program: all `messages` go in as one stream, `replies` must come back in the same
// order, and `dropped` may lie in the folder in any order.
struct Case {
    const char* name;
    Suite suite;
    QList<QByteArray> messages;
    QList<QJsonObject> replies;
    QList<QJsonObject> dropped = {};
    // Whether the drop folder stands afterwards.
    bool folderMade = true;
};

TEST(CaptureHost, eachMessageIsAnsweredInOrderAndOnlyCapturesLeaveFiles)
{
    // Six entries, of which two survive. AAAA loses its `updatedAt`; BBBB goes because its name is
    // a number; the next three lack a usable id; CCCC stays, since an empty name is still a
    // string. An entry that isn't an object is harsher: the row with a bare 3 expects the whole
    // list to be dropped.
    const QByteArray cases = R"([{"id":"AAAA","name":"Taxes","updatedAt":3},{"id":"BBBB","name":7},)"
                             R"({"id":"","name":"No id"},{"name":"Missing id"},{},{"id":"CCCC","name":""}])";
    const QList<Case> table{
        {"not an object, or not JSON: the readable-form refusal",
         {},
         {"", "[1,2]", R"("probe")", "null", "{\"title\":\"\xff\xfe\"}", R"({"ping":true)", R"({"ping":true} {})"},
         QList<QJsonObject>(7, refused(kUnreadable)),
         {},
         false},
        {"more than one reading, or nested past the parser: the readable-form refusal, no file",
         {},
         {R"({"ping":false,"ping":true})", R"({"title":"A","t\u0069tle":"B"})", R"({"title":"a \udc00 page"})",
          R"({"title":"A","nested":{"x":1,"x":2}})", "{\"title\":\"A\",\"x\":" + QByteArray(3000, '[') + QByteArray(3000, ']') + "}"},
         QList<QJsonObject>(5, refused(kUnreadable)),
         {},
         false},
        {"ping first, then cases, then probe",
         {},
         {R"({"ping":true,"probe":true})", R"({"ping":true,"cases":true})", R"({"cases":true,"probe":true})"},
         {kPong, kPong, casesReply("[]")}},
        {"anything without a true kind member is a capture, kept whole",
         {},
         {R"({"probe":"true","title":"A"})", R"({"ping":false,"title":"Notes"})", R"({"cases":1})", "{}",
          R"({"title":"../../outside","sessionID":"../x","count":3,"ratio":0.5,"none":null,"list":[1,"two",[]],)"
          R"("nested":{"deeper":{"flag":true}}})"},
         {kQueued, kQueued, kQueued, kQueued, kQueued},
         {object(R"({"probe":"true","title":"A"})"), object(R"({"ping":false,"title":"Notes"})"),
          object(R"({"cases":1})"), QJsonObject(),
          object(R"({"title":"../../outside","sessionID":"../x","count":3,"ratio":0.5,"none":null,)"
                 R"("list":[1,"two",[]],"nested":{"deeper":{"flag":true}}})")}},
        {"readiness never written: ready", {}, {R"({"probe":true})"}, {kReady}},
        {"not ready without a reason: the handler's own sentence",
         {.ready = false, .reason = u""_s},
         {R"({"probe":true})"},
         {refused(kNotReady)}},
        {"not ready, no reason stored at all",
         {.ready = false},
         {R"({"probe":true})"},
         {refused(kNotReady)}},
        {"not ready with the companion's reason",
         {.ready = false, .reason = u"Browser capture is off in Quillmar."_s},
         {R"({"probe":true})", R"({"title":"still dropped"})"},
         {refused(u"Browser capture is off in Quillmar."_s), kQueued},
         {object(R"({"title":"still dropped"})")}},
        {"ready whatever the reason says",
         {.ready = true, .reason = u"Left from before"_s},
         {R"({"probe":true})"},
         {kReady}},
        {"no case list: an empty one", {}, {R"({"cases":true})"}, {casesReply("[]")}},
        {"bad cases skipped one by one, the rest reduced to id and name",
         {.cases = cases},
         {R"({"cases":true})"},
         {casesReply(R"([{"id":"AAAA","name":"Taxes"},{"id":"CCCC","name":""}])")}},
        {"a case list that is not JSON", {.cases = "[{\"id\":"}, {R"({"cases":true})"}, {casesReply("[]")}},
        {"a case list that is not all objects",
         {.cases = R"([{"id":"AAAA","name":"Taxes"},3])"},
         {R"({"cases":true})"},
         {casesReply("[]")}},
        {"no container: the storage refusal, nothing written",
         {.noContainer = true},
         {R"({"ping":true})", R"({"probe":true})", R"({"cases":true})", R"({"title":"Lost"})"},
         {kPong, refused(kNoStorage), refused(kNoStorage), refused(kNoStorage)},
         {},
         false},
        {"a suite that is not INI is believed in nothing",
         {.raw = "[General\nquillmar.captureReady=false\ncompanion.captureCases=@ByteArray([{\\\"id\\\":\\\"AAAA\\\","
                 "\\\"name\\\":\\\"T\\\"}])\n"},
         {R"({"probe":true})", R"({"cases":true})"},
         {kReady, casesReply("[]")}},
    };
    // A fresh home and a fresh child for each row, so no suite, drop file or reply carries over.
    // `runHost` gets no environment here and passes on this process's, so the home has to be set
    // up first.
    for (const Case& c : table) {
        CaptureTestHome home;
        c.suite.writeInto(home);
        // Read after the suite is written and before the child runs; taken at any other time, the
        // comparison below would prove nothing.
        const QByteArray suiteBefore = CaptureTestHome::readAll(home.suite());
        QByteArray input;
        for (const QByteArray& message : c.messages)
            input += frame(message);

        // One write, then the input is closed. That close is what lets the program reach the end
        // of input and leave with 0.
        const HostRun run = runHost({input});

        EXPECT_EQ(run.exitCode, 0) << c.name << run.errors.toStdString();
        EXPECT_EQ(run.replies, c.replies) << c.name;
        // Anything on standard output that isn't a whole framed JSON object lands in `rest`, so a
        // stray print there is caught here.
        EXPECT_TRUE(run.rest.isEmpty()) << c.name;
        expectSameObjects(dropFiles(home), c.dropped, c.name);
        // The program makes this folder itself, as `writeInto` stops at the container. A lone
        // probe or case request is expected to leave it standing; unreadable messages alone are
        // not.
        EXPECT_EQ(QFileInfo(home.incoming()).isDir(), c.folderMade) << c.name;
        // The handler reads the suite and never writes it.
        EXPECT_EQ(CaptureTestHome::readAll(home.suite()), suiteBefore) << c.name;
        // Refusals in this table are answers to the browser and not log events, so even the rows
        // made up of refusals must leave standard error empty.
        EXPECT_EQ(run.errors, QString()) << c.name;
    }
}

// The container exists but the drop folder can't take a file, so the expected refusal is the
// hand-over sentence and not the storage one.
TEST(CaptureHost, aCaptureThatCannotBeWrittenIsRefusedAndLeavesNoFileBehind)
{
    CaptureTestHome home;
    ASSERT_TRUE(QDir().mkpath(home.incoming()));
    // Permission bits don't hold root back, so a read-only folder would let the write succeed and
    // the test would fail when run as root, as in many containers.
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root writes into any folder: a file stands where the drop folder should be.
        ASSERT_TRUE(QDir(home.incoming()).removeRecursively());
        // Opening for writing creates an empty file under the folder's name; it stays after the
        // object closes, so no file can be created beneath that path.
        QFile blocker(home.incoming());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        // Read and execute without write: the folder can still be listed and entered, but no new
        // name can be made in it.
        ASSERT_TRUE(QFile::setPermissions(home.incoming(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    // The ping after the failing capture shows that a refused capture doesn't stop the program,
    // which goes on to the next frame and ends with 0.
    const HostRun run = runHost({frame(R"({"title":"Private page title","html":"<p>private words</p>"})"),
                                 frame(R"({"ping":true})")});

    // Restored as soon as the child has ended, since a file left inside couldn't be deleted while
    // the folder denies writing.
    QFile::setPermissions(home.incoming(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.replies, (QList<QJsonObject>{refused(kHandOver), kPong}));
    // Hidden and system entries are listed too, so a temporary file left beside the drop folder
    // would show. `incoming` is the one name allowed, be it the folder or the blocking file.
    EXPECT_EQ(QDir(home.container() + u"/Captures"_s)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{u"incoming"_s});
    if (!root) {
        EXPECT_EQ(home.incomingNames(), QStringList{});
    }
    // One error line, in the handler's category, without the capture's contents.
    EXPECT_TRUE(run.errors.contains(u"[com.dallowmere.QuillmarCompanion.safari-capture] safari capture write failed:"_s))
        << run.errors.toStdString();
    // The message handler in main.cpp ends each log line with one newline, so counting newlines
    // counts lines.
    EXPECT_EQ(run.errors.count(u'\n'), 1) << run.errors.toStdString();
    // Without its first letter the word matches both "Private" in the title and "private" in the
    // page, so a leak of either is found.
    EXPECT_FALSE(run.errors.contains(u"rivate"_s)) << run.errors.toStdString();
}

TEST(CaptureHost, framesAreReadWhateverWritesTheyArriveIn)
{
    {
        // Three messages in one write, answered in order.
        CaptureTestHome home;
        const HostRun run =
            runHost({frame(R"({"ping":true})") + frame(R"({"title":"Between"})") + frame(R"({"probe":true})")});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.replies, (QList<QJsonObject>{kPong, kQueued, kReady}));
        expectSameObjects(dropFiles(home), {object(R"({"title":"Between"})")}, "one write");
    }
    {
        // One message in many writes, its length prefix split too.
        CaptureTestHome home;
        // 25 bytes before the x's, 5000 of them and 2 after make a message of 5027 bytes, or 5031
        // with its prefix.
        const QByteArray message = R"({"title":"Split","html":")" + QByteArray(5000, 'x') + R"("})";
        const QByteArray whole = frame(message);
        // Byte 0, then bytes 1 and 2, then bytes 3 to 5: the length arrives in three reads, and
        // the last of them also brings the first two bytes of the body.
        QList<QByteArray> pieces{whole.first(1), whole.sliced(1, 2), whole.sliced(3, 3)};
        // The remaining 5025 bytes go as seven pieces of 700 and one of 125, which is why the size
        // is clamped. With more than one write, `runHost` pauses after each, so the pieces tend
        // not to merge in the pipe.
        for (qsizetype at = 6; at < whole.size(); at += 700)
            pieces.append(whole.sliced(at, std::min<qsizetype>(700, whole.size() - at)));
        const HostRun run = runHost(pieces);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.replies, QList<QJsonObject>{kQueued});
        expectSameObjects(dropFiles(home), {object(message)}, "many writes");
    }
}

// A cut-off frame counts as the end of input and not as a failure: the exit status is 0, the
// frames before it keep their answers, and the fragment gets none.
TEST(CaptureHost, inputEndingInsideAFrameEndsTheProgramWithoutAnAnswer)
{
    CaptureTestHome home;
    const QByteArray ping = frame(R"({"ping":true})");
    // The second row sends half of a length prefix. The third declares 21 bytes and delivers 17,
    // so the program must notice that the body is short.
    const struct {
        const char* name;
        QByteArray input;
        int replies;
    } table[] = {
        {"nothing at all", {}, 0},
        {"inside a length", ping + ping.first(2), 1},
        {"inside a message", ping + frame(R"({"title":"Cut short"})").chopped(4), 1},
    };
    for (const auto& c : table) {
        const HostRun run = runHost({c.input});
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.replies, QList<QJsonObject>(c.replies, kPong)) << c.name;
        EXPECT_TRUE(run.rest.isEmpty()) << c.name;
    }
    // Checked once after the loop because the three runs share a home: none of them may leave a
    // file, least of all the capture that was cut short.
    EXPECT_EQ(home.incomingNames(), QStringList{});
}

TEST(CaptureHost, aMessageOfTheLargestSizeIsReadAndALongerLengthIsRefusedUnread)
{
    CaptureTestHome home;
    // Written out here and not taken from `kMaxIncomingMessage`, so changing the limit in the
    // program makes this test fail.
    constexpr qsizetype kLargest = 64 * 1024 * 1024;
    {
        // JSON may end in white space: a ping of exactly the largest size.
        QByteArray largest = R"({"ping":true})";
        // The ping takes 13 bytes, so 67,108,851 spaces bring it to exactly 67,108,864, the last
        // length that is accepted. The probe sent after it is answered only if the whole body was
        // consumed and nothing beyond it.
        largest.append(kLargest - largest.size(), ' ');
        const HostRun run = runHost({frame(largest), frame(R"({"probe":true})")});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.replies, (QList<QJsonObject>{kPong, kReady}));
    }
    // One byte over the limit, and the largest value the prefix can hold, which would be -1 if it
    // were ever read as a signed number.
    for (const quint32 length : {quint32(kLargest + 1), quint32(0xFFFFFFFF)}) {
        // Input stays open: the program answers and stops without waiting for the body.
        const HostRun run = runHost({frame(R"({"ping":true})") + lengthPrefix(length)}, InputEnd::keptOpen);
        // Waiting for the body would outlast `runHost`'s time limit and give -1, so a 1 shows that
        // the program stopped by itself.
        EXPECT_EQ(run.exitCode, 1) << length;
        EXPECT_EQ(run.replies, (QList<QJsonObject>{kPong, refused(kUnreadable)})) << length;
        EXPECT_TRUE(run.errors.contains(u"safari capture message of %1 bytes refused"_s.arg(length)))
            << run.errors.toStdString();
    }
    EXPECT_EQ(home.incomingNames(), QStringList{});
}

TEST(CaptureHost, repliesStayWithinTheBrowsersLimit)
{
    CaptureTestHome home;
    // Twenty cases of about 100 kB each: ten fit in 1 MiB, eleven do not.
    QJsonArray cases;
    for (int n = 0; n < 20; ++n) {
        // Two digits in front make each id distinct, and `left(36)` trims the result to the length
        // of UUID text.
        const QString id = u"%1AAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA"_s.arg(n, 2, 10, QChar(u'0')).left(36);
        // Each name repeats its own letter, from a to t, so the comparison below shows which cases
        // were kept. The letters are ASCII, one byte each in the reply.
        cases.append(QJsonObject{{u"id"_s, id}, {u"name"_s, QString(100000, QChar(char16_t(u'a' + n)))}});
    }
    // The suite says not ready, so the probe's answer carries the long reason as its error and has
    // to be cut as well.
    Suite{.ready = false, .reason = QString(700000, u'\u00e9'), .cases = QJsonDocument(cases).toJson()}.writeInto(home);

    const HostRun run = runHost({frame(R"({"cases":true})") + frame(R"({"probe":true})")});

    EXPECT_EQ(run.exitCode, 0);
    // Fatal, since the lines below index into the replies. These sizes are the declared lengths,
    // the figure the browser's limit applies to.
    ASSERT_EQ(run.replySizes.size(), 2);
    for (const qsizetype size : run.replySizes)
        EXPECT_LE(size, 1024 * 1024);
    ASSERT_EQ(run.replies.size(), 2);
    // The list is cut from its end and between entries: the first ten cases arrive in their stored
    // order with full names, and the eleventh is left out completely.
    QJsonArray firstTen;
    for (int n = 0; n < 10; ++n)
        firstTen.append(cases.at(n));
    const QJsonArray sent = run.replies.at(0).value(u"cases"_s).toArray();
    EXPECT_EQ(sent, firstTen) << sent.size();
    // 1.4 MB of two-byte characters: the sentence cut to what fits, its start kept.
    const QString sentence = run.replies.at(1).value(u"error"_s).toString();
    EXPECT_EQ(run.replies.at(1).value(u"ok"_s), false);
    EXPECT_GT(sentence.size(), 500000);
    // Every character must still be the same one: a cut through the middle of a two-byte sequence
    // would leave a different last character.
    EXPECT_EQ(sentence, QString(sentence.size(), u'\u00e9'));
}

} // namespace
} // namespace quillmar::capturehost::tests
