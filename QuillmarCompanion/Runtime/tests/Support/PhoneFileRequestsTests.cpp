// The phone's file and page requests against real folders, files, links, PDFs and images, a
// real session store and the runtime's own worker directory; what the reply is given is
// recorded as one line per message.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "EventWait.h"
#include "HeifFixture.h"
#include "InboundFixture.h"
#include "LogCapture.h"
#include "PdfFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSemaphore>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using namespace Qt::StringLiterals;

// Missing parent folders are made first, so a test can name a deep path straight away. The file is
// closed, and so on disk in full, when this returns. The assertion ends only this helper: a test
// whose setup failed still runs on, with the failure recorded.
void writeWorkerFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file of that many bytes without writing them (a sparse file reads as zeros).
void sizedFile(const QString& path, qint64 size)
{
    // The file has to be there first: QFile::resize changes the length of an existing file and
    // creates none.
    writeWorkerFile(path, QByteArray());
    ASSERT_TRUE(QFile::resize(path, size));
}

// The link's folder must already exist and its name must be unused, as symlink neither makes
// folders nor replaces a file; the tests write a real file beside it first.
void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// A plain one-colour picture without alpha, encoded in memory. The tests look at its size and
// format, so the content doesn't matter.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}


// One line per message: "head ok 5", "chunk 0 1048576", "end", "end <error>"; page heads
// show their pixel size.
QString line(const Payload& payload)
{
    // A head's error follows after a space, so a refused file reads "head error 0 <sentence>" and
    // a served one "head ok 5".
    if (const auto* head = payload.as<Payload::OutboxFileResponseHeadCase>())
        return u"head " + head->status + u' ' + QString::number(head->byteSize) + (head->error ? u' ' + *head->error : QString());
    if (const auto* chunk = payload.as<Payload::OutboxFileChunkCase>())
        return u"chunk " + QString::number(chunk->seq) + u' ' + QString::number(chunk->data.size());
    if (const auto* end = payload.as<Payload::OutboxFileResponseEndCase>())
        return end->error ? u"end " + *end->error : u"end"_s;
    if (const auto* head = payload.as<Payload::DocumentPageResponseHeadCase>())
        return u"page " + head->status + u' ' + QString::number(head->pixelWidth) + u'x'
               + QString::number(head->pixelHeight) + (head->error ? u' ' + *head->error : QString());
    // Page chunks show no byte count, since the length of an encoded PNG isn't something a test
    // should pin down; file chunks above do show theirs.
    if (const auto* chunk = payload.as<Payload::DocumentPageResponseChunkCase>())
        return u"chunk " + QString::number(chunk->seq);
    if (const auto* end = payload.as<Payload::DocumentPageResponseEndCase>())
        return end->error ? u"end " + *end->error : u"end"_s;
    // An unexpected kind of message still yields a line, so it breaks the comparison instead of
    // vanishing from the record.
    return caseText(payload);
}

// The payload is taken by value, so the coroutine owns what it appends. The list is only pointed
// to and must outlive the answer being recorded. The task carries no result; a reply that reports
// a failed send returns Task<bool> instead, as in theFirstPartTheReplyCannotSendEndsTheStream.
QCoro::Task<void> record(QList<Payload>* sent, Payload payload)
{
    sent->append(std::move(payload));
    co_return;
}

QStringList lines(const QList<Payload>& sent)
{
    QStringList out;
    for (const Payload& payload : sent)
        out.append(line(payload));
    return out;
}

// Taken from the class's own constants, so a changed wording needs no change in the expected
// answers.
const QString kGone = PhoneFileRequests::kFileGone.toString();
const QString kSourceGone = PhoneFileRequests::kSourceGone.toString();
const QString kNotRendered = PhoneFileRequests::kNotRendered.toString();
const QString kUnreadable = PhoneFileRequests::kUnreadable.toString();

// A refusal is two messages, a head with size 0 and an end, both carrying the sentence, with no
// chunk between them.
QStringList refusal(const QString& sentence)
{
    return {u"head error 0 " + sentence, u"end " + sentence};
}

// The same two-part shape for pages, where the head shows 0x0 in place of a byte size.
QStringList pageRefusal(const QString& sentence)
{
    return {u"page error 0x0 " + sentence, u"end " + sentence};
}

// Gives every test one worker with an outbox and an inbox under a temporary folder, and one
// PhoneFileRequests on top of the hub's stores, clock and directory. The helpers file() and page()
// run one request to its end and return what the reply was given as lines.
class PhoneFileRequestsTest : public ::testing::Test, protected HubFixture {
protected:
    PhoneFileRequestsTest()
    {
        // The members below are initialised before this body runs, so `requests` already exists
        // when the stores are opened and the folders are set. The directory ties both folders to
        // this one worker ID; another ID has none.
        openStores();
        fleet().directory().setOutbox(outbox, worker);
        fleet().directory().setInbox(inbox, worker);
    }

    // The two folder callbacks read the members when they are called, so a test can change
    // `support` after `requests` was built and the next request sees it. Tests that need their own
    // renderer or knowledge context take this value, replace that field and build `requests`
    // again.
    PhoneFileRequests::Deps deps()
    {
        return {.clock = clock,
                .workers = fleet().directory(),
                .stores = stores(),
                .screenshotFolder = [this] { return shots; },
                .applicationSupport = [this] { return support; },
                .knowledgeContext = {},
                .render = {},
                .locate = {}};
    }

    // Without `who` the fixture's own worker is asked. `onSent` sees each message before it is
    // recorded, while the answer is still under way, which lets a test change the file between two
    // parts.
    QStringList file(const QString& name, const std::optional<WorkerID>& who = std::nullopt,
                     std::function<void(const Payload&)> onSent = {})
    {
        QList<Payload> sent;
        DeviceReply reply = [&sent, onSent](Payload payload) {
            if (onSent)
                onSent(payload);
            return record(&sent, std::move(payload));
        };
        // The reply refers to the local list, which works because runWithin waits for the answer
        // before this function returns.
        runWithin(requests->answerOutboxFile(
            Payload::OutboxFileRequestCase{.requestID = id, .workerID = who.value_or(worker), .filename = name}, reply, {}));
        // Every message, refusals included, must carry the ID of the request it answers.
        for (const Payload& payload : sent)
            EXPECT_EQ(payloadRequestID(payload), id);
        return lines(sent);
    }

    // `kept` receives the payloads themselves, for tests that need the chunk bytes and not only
    // the lines. The limit is set to 20 seconds because a real page may be drawn here.
    QStringList page(const QString& file, qint64 number, QList<Payload>* kept = nullptr)
    {
        QList<Payload> sent;
        DeviceReply reply = [&sent](Payload payload) { return record(&sent, std::move(payload)); };
        runWithin(requests->answerDocumentPage(
            Payload::DocumentPageRequestCase{.requestID = id, .workerID = worker, .file = file, .page = number}, reply,
            {}), std::chrono::seconds(20));
        if (kept)
            *kept = sent;
        return lines(sent);
    }

    // Any other kind of message gives a null ID, which never equals the random one in `id`, so
    // file() fails on it.
    static QUuid payloadRequestID(const Payload& payload)
    {
        if (const auto* p = payload.as<Payload::OutboxFileResponseHeadCase>())
            return p->requestID;
        if (const auto* p = payload.as<Payload::OutboxFileChunkCase>())
            return p->requestID;
        if (const auto* p = payload.as<Payload::OutboxFileResponseEndCase>())
            return p->requestID;
        return {};
    }

    // The canonical path, so that a temporary folder reached through a link (as /var is on macOS)
    // doesn't make paths inside it look as if they led elsewhere. The paths below are built from
    // it, and members are initialised in the order they are declared, so it has to come before
    // them.
    QString base = QFileInfo(folder.path()).canonicalFilePath();
    QString outbox = base + u"/worker/outbox";
    QString inbox = base + u"/worker/inbox";
    QString shots = base + u"/tmp/quillmar-screenshots";
    QString support = base + u"/support";
    WorkerID worker = WorkerID::random();
    QUuid id = QUuid::createUuid();
    // Declared last: deps() hands out callbacks that read the members above. It is therefore built
    // after them and destroyed before them.
    std::unique_ptr<PhoneFileRequests> requests = std::make_unique<PhoneFileRequests>(deps());
};

TEST_F(PhoneFileRequestsTest, outboxFilesAreStreamedInChunksOrRefusedWithTheirSentence)
{
    // The sizes sit on the edges: exactly 100 MiB is still sent, one byte more is refused. 5 * MiB
    // / 2 is 2621440 bytes, which makes two full chunks of 1048576 and a last one of 524288.
    constexpr qint64 MiB = 1 << 20;
    writeWorkerFile(outbox + u"/report.pdf", "%PDF-");
    writeWorkerFile(outbox + u"/empty.txt", QByteArray());
    sizedFile(outbox + u"/two-and-a-half.bin", 5 * MiB / 2);
    sizedFile(outbox + u"/largest.bin", 100 * MiB);
    sizedFile(outbox + u"/too-large.bin", 100 * MiB + 1);
    QDir().mkpath(outbox + u"/folder");
    writeWorkerFile(outbox + u"/.hidden", "h");
    writeWorkerFile(base + u"/secret.txt", "secret");
    // Two links with different ends: the one leading out of the outbox is refused like a missing
    // file, the one whose target lies inside the outbox is served as that target.
    link(base + u"/secret.txt", outbox + u"/secret.txt");
    link(outbox + u"/report.pdf", outbox + u"/alias.pdf");

    // The expected answer for 100 MiB: a head, chunks 0 to 99 of one MiB each and an end, with no
    // empty chunk after the last full one.
    QStringList hundred{u"head ok 104857600"_s};
    for (int i = 0; i < 100; ++i)
        hundred.append(u"chunk " + QString::number(i) + u" 1048576");
    hundred.append(u"end"_s);

    // Names match without regard to case, and an empty file is a head and an end with no chunk.
    // "folder/../report.pdf" leads to a file that exists and is refused all the same: a name has
    // to be a plain entry of the outbox, not a path. Folders, hidden files and the empty name get
    // the same sentence as a missing file.
    const struct {
        QString name;
        QStringList answer;
    } cases[] = {
        {u"report.pdf"_s, {u"head ok 5"_s, u"chunk 0 5"_s, u"end"_s}},
        {u"REPORT.pdf"_s, {u"head ok 5"_s, u"chunk 0 5"_s, u"end"_s}},
        {u"alias.pdf"_s, {u"head ok 5"_s, u"chunk 0 5"_s, u"end"_s}},
        {u"empty.txt"_s, {u"head ok 0"_s, u"end"_s}},
        {u"two-and-a-half.bin"_s, {u"head ok 2621440"_s, u"chunk 0 1048576"_s, u"chunk 1 1048576"_s,
                                   u"chunk 2 524288"_s, u"end"_s}},
        {u"largest.bin"_s, hundred},
        {u"too-large.bin"_s, refusal(PhoneFileRequests::kTooLarge.toString())},
        {u"secret.txt"_s, refusal(kGone)},
        {u"folder"_s, refusal(kGone)},
        {u"missing.pdf"_s, refusal(kGone)},
        {u"folder/../report.pdf"_s, refusal(kGone)},
        {u"../secret.txt"_s, refusal(kGone)},
        {u".."_s, refusal(kGone)},
        {u"."_s, refusal(kGone)},
        {QString(), refusal(kGone)},
        {u".HIDDEN"_s, refusal(kGone)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file(c.name), c.answer) << c.name.toStdString();

    // A worker the directory has no folder for is answered like a missing file, so the reply
    // doesn't tell the two apart.
    EXPECT_EQ(file(u"report.pdf"_s, WorkerID::random()), refusal(kGone));
    // Root can open a file whatever its permissions are, so this case means something only for an
    // ordinary user. A file that is there but can't be opened has its own sentence, not the one
    // for a missing file.
    if (::geteuid() != 0) {
        writeWorkerFile(outbox + u"/locked.pdf");
        QFile::setPermissions(outbox + u"/locked.pdf", QFileDevice::Permissions());
        EXPECT_EQ(file(u"locked.pdf"_s), refusal(kUnreadable));
    }
}

TEST_F(PhoneFileRequestsTest, aFileCutShortWhileItIsSentEndsWithTheReadSentence)
{
    sizedFile(outbox + u"/growing.log", 3 << 20);
    const QString path = outbox + u"/growing.log";
    const QStringList answer = file(u"growing.log"_s, std::nullopt, [&](const Payload& payload) {
        // The cut happens in the reply to the head, after the size was announced and before any
        // chunk is sent. The file shrinks in place from 3145728 to 1048586 bytes, so chunk 0 is
        // full, chunk 1 holds the 10 bytes left and the end carries the error, as the head's
        // promise can't be kept.
        if (payload.as<Payload::OutboxFileResponseHeadCase>())
            QFile::resize(path, (1 << 20) + 10);
    });
    EXPECT_EQ(answer, (QStringList{u"head ok 3145728"_s, u"chunk 0 1048576"_s, u"chunk 1 10"_s, u"end " + kUnreadable}));
}

// A reply that cannot send (the phone is gone) ends the stream at that part: the reply is
// asked nothing more, so no later chunk is read and no end is sent.
TEST_F(PhoneFileRequestsTest, theFirstPartTheReplyCannotSendEndsTheStream)
{
    sizedFile(outbox + u"/long.bin", 5 << 20);
    // Sends are counted from 1. Five MiB take seven: the head is 1, chunks 0 to 4 are 2 to 6, the
    // end would be 7. Failing at 6 therefore shows that even the end is left out.
    const struct {
        const char* name;
        int failingSend;
        QStringList tried;
    } cases[] = {
        {"the head", 1, {u"head ok 5242880"_s}},
        {"the second chunk", 3, {u"head ok 5242880"_s, u"chunk 0 1048576"_s, u"chunk 1 1048576"_s}},
        {"the last chunk", 6,
         {u"head ok 5242880"_s, u"chunk 0 1048576"_s, u"chunk 1 1048576"_s, u"chunk 2 1048576"_s,
          u"chunk 3 1048576"_s, u"chunk 4 1048576"_s}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QList<Payload> tried;
        const int failing = row.failingSend;
        DeviceReply reply = [&tried, failing](Payload payload) -> QCoro::Task<bool> {
            // Recorded before the result is worked out, so the failed part is in the list too.
            // With 3 as the failing send, sizes 1 and 2 give true and size 3 gives false.
            tried.append(std::move(payload));
            co_return tried.size() < failing;
        };
        runWithin(requests->answerOutboxFile(
            Payload::OutboxFileRequestCase{.requestID = id, .workerID = worker, .filename = u"long.bin"_s}, reply, {}));
        EXPECT_EQ(lines(tried), row.tried);
    }
}

TEST_F(PhoneFileRequestsTest, sessionFilesComeFromTheCaseOutboxOfAKnownSession)
{
    const WorkSession session = sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID::random(),
                                                          std::nullopt, {}, clock.now());
    // A session's files lie under the application support folder, in a workspace named after the
    // session ID. The text is 7 bytes long, the size expected in the head.
    writeWorkerFile(support + u"/Quillmar/Workspaces/" + session.id.description() + u"/outbox/summary.md", "# Done\n");
    const auto ask = [&](const WorkSessionID& sessionID, const QString& name) {
        QList<Payload> sent;
        DeviceReply reply = [&sent](Payload payload) { return record(&sent, std::move(payload)); };
        runWithin(requests->answerSessionFile(
            Payload::SessionFileRequestCase{.requestID = id, .sessionID = sessionID, .filename = name}, reply, {}));
        return lines(sent);
    };
    EXPECT_EQ(ask(session.id, u"summary.md"_s), (QStringList{u"head ok 7"_s, u"chunk 0 7"_s, u"end"_s}));
    EXPECT_EQ(ask(WorkSessionID::random(), u"summary.md"_s), refusal(kGone));
    // The path leads back to the very file served above, yet it is refused because it isn't a
    // plain name.
    EXPECT_EQ(ask(session.id, u"../outbox/summary.md"_s), refusal(kGone));

    // With no application support folder there is no place to look, and the request is refused.
    // The callback reads `support` on each call, so `requests` needn't be built again.
    support.clear();
    EXPECT_EQ(ask(session.id, u"summary.md"_s), refusal(kGone));
    stores().setSessions(nullptr);
    // The folder is put back so that the missing session store is the only reason left for the
    // refusal below.
    support = base + u"/support";
    EXPECT_EQ(ask(session.id, u"summary.md"_s), refusal(kGone));
}

TEST_F(PhoneFileRequestsTest, documentPagesAreDrawnFromTheInboxOnly)
{
    // Counts how often the renderer is reached, which tells a file refused before drawing (0) from
    // one that was opened but couldn't be drawn (1). It is atomic because drawing may happen on
    // another thread.
    std::atomic<int> renders = 0;
    PhoneFileRequests::Deps counted = deps();
    counted.render = [&renders](QIODevice& device, const QString& extension, int number) {
        ++renders;
        return documents::DocumentPageRenderer::render(device, extension, number);
    };
    requests = std::make_unique<PhoneFileRequests>(std::move(counted));

    quillmar::tests::writeThreePagePdf(inbox + u"/brief.pdf");
    quillmar::tests::writeThreePagePdf(base + u"/outside.pdf");
    writeWorkerFile(inbox + u"/shot.png", png(30, 20));
    writeWorkerFile(inbox + u"/broken.png", "not an image");
    // The length is given because the bytes begin with zeros, where a plain C string would end: 4
    // bytes and the 8 letters make 12. The literal is split because "\x18f" would be read as one
    // longer hex escape.
    writeWorkerFile(inbox + u"/photo.heic", QByteArray("\0\0\0\x18" "ftypheic", 12));
    writeWorkerFile(inbox + u"/notes.txt", "text");
    link(base + u"/outside.pdf", inbox + u"/planted.pdf");

    // The first four rows name the same PDF in four ways. Page numbers below 1 give the first
    // page, while 4, past the end of three pages, reaches the renderer and fails there. A text
    // file is refused by its kind without being drawn, as are a link leading out of the inbox and
    // an absolute path elsewhere.
    const struct {
        QString file;
        qint64 page;
        QStringList answer;
        int renders;
    } cases[] = {
        {u"/app/inbox/brief.pdf"_s, 2, {u"page ok 833x278"_s, u"chunk 0"_s, u"end"_s}, 1},
        {u"brief.pdf"_s, 0, {u"page ok 278x556"_s, u"chunk 0"_s, u"end"_s}, 1},
        {u"inbox/brief.pdf"_s, -3, {u"page ok 278x556"_s, u"chunk 0"_s, u"end"_s}, 1},
        {u"./inbox/brief.pdf"_s, 4, pageRefusal(kNotRendered), 1},
        {u"shot.png"_s, 1, {u"page ok 30x20"_s, u"chunk 0"_s, u"end"_s}, 1},
        {u"broken.png"_s, 1, pageRefusal(kNotRendered), 1},
        {u"photo.heic"_s, 1, pageRefusal(kNotRendered), 1},
        {u"notes.txt"_s, 1, pageRefusal(kSourceGone), 0},
        {u"planted.pdf"_s, 1, pageRefusal(kSourceGone), 0},
        {base + u"/outside.pdf", 1, pageRefusal(kSourceGone), 0},
        {u"../outside.pdf"_s, 1, pageRefusal(kSourceGone), 0},
        {u"missing.pdf"_s, 1, pageRefusal(kSourceGone), 0},
        {u"/app/inbox/"_s, 1, pageRefusal(kSourceGone), 0},
    };
    for (const auto& c : cases) {
        // Reset for each row, so the count belongs to that request alone.
        renders = 0;
        EXPECT_EQ(page(c.file, c.page), c.answer) << c.file.toStdString() << " page " << c.page;
        EXPECT_EQ(renders, c.renders) << c.file.toStdString();
    }

    // The chunks put together are the page's PNG.
    QList<Payload> sent;
    // Page 3 has a size of its own, so the decoded picture also shows that the right page was
    // drawn.
    page(u"brief.pdf"_s, 3, &sent);
    QByteArray image;
    for (const Payload& payload : sent) {
        if (const auto* chunk = payload.as<Payload::DocumentPageResponseChunkCase>())
            image += chunk->data;
    }
    EXPECT_EQ(QImage::fromData(image, "PNG").size(), QSize(556, 556));

    // The PDF is still on disk; only the directory's record of the worker's folders is gone, and
    // that is enough to refuse.
    fleet().directory().clearFolders(worker);
    EXPECT_EQ(page(u"brief.pdf"_s, 1), pageRefusal(kSourceGone));
}

// A phone's request for a HEIC photo, through the runtime's router and its own renderer.
TEST_F(PhoneFileRequestsTest, heicPhotosAreDrawnAndOnesCutShortRefused)
{
    // Making a HEIC photo needs an encoder on the machine, so without one the test is skipped
    // rather than failed.
    if (quillmar::tests::heifEncoder().isEmpty())
        GTEST_SKIP() << quillmar::tests::kNoHeifEncoder;
    QImage photo(90, 70, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QString why;
    const std::optional<QByteArray> heic = quillmar::tests::heicOf(photo, base, why);
    ASSERT_TRUE(heic) << why.toStdString();
    writeWorkerFile(inbox + u"/IMG_0042.HEIC", *heic);
    // The first half of a real photo: it starts like a valid file, so the fault shows up only in
    // decoding.
    writeWorkerFile(inbox + u"/cut.heif", heic->first(heic->size() / 2));

    const auto ask = [&](const QString& file) {
        QList<Payload> sent;
        DeviceReply reply = [&sent](Payload payload) { return record(&sent, std::move(payload)); };
        runWithin(runtime->router().handleInbound(
            Payload::DocumentPageRequestCase{.requestID = id, .workerID = worker, .file = file, .page = 1},
            DeviceID::random(), reply));
        // The answer may still be going out when the routed call is done, so this waits for the
        // end message. As that is the last part, nothing is added to the local list after it is
        // returned.
        quillmar::tests::waitUntil([&] { return !sent.isEmpty() && sent.last().as<Payload::DocumentPageResponseEndCase>(); });
        return sent;
    };
    const QList<Payload> sent = ask(u"/app/inbox/IMG_0042.HEIC"_s);
    ASSERT_EQ(lines(sent), (QStringList{u"page ok 90x70"_s, u"chunk 0"_s, u"end"_s}));
    const QImage drawn = QImage::fromData(sent[1].as<Payload::DocumentPageResponseChunkCase>()->data, "PNG");
    EXPECT_EQ(drawn.size(), QSize(90, 70));
    // HEIC compression is lossy, so the colour at the centre may be a little off: dark cyan has a
    // green of 128, and 105 to 151 pass.
    EXPECT_LT(std::abs(drawn.pixelColor(45, 35).green() - QColor(Qt::darkCyan).green()), 24);
    EXPECT_EQ(lines(ask(u"cut.heif"_s)), pageRefusal(kNotRendered));
}

TEST_F(PhoneFileRequestsTest, largePagesAreCutIntoChunksOfOneMebibyte)
{
    PhoneFileRequests::Deps big = deps();
    big.render = [](QIODevice&, const QString&, int) {
        return std::optional<documents::RenderedPage>({.png = QByteArray((2 << 20) + 1, 'p'), .pixelWidth = 9, .pixelHeight = 9});
    };
    requests = std::make_unique<PhoneFileRequests>(std::move(big));
    writeWorkerFile(inbox + u"/scan.tif", "tiff");
    QList<Payload> sent;
    EXPECT_EQ(page(u"scan.tif"_s, 1, &sent),
              (QStringList{u"page ok 9x9"_s, u"chunk 0"_s, u"chunk 1"_s, u"chunk 2"_s, u"end"_s}));
    // Index 3 is the third chunk, as the head is at 0; it holds the single byte left over.
    EXPECT_EQ(sent[3].as<Payload::DocumentPageResponseChunkCase>()->data.size(), 1);
}

TEST_F(PhoneFileRequestsTest, aRenderThatNeverAnswersIsGivenUpAfterTenSeconds)
{
    QSemaphore release;
    PhoneFileRequests::Deps stuck = deps();
    // Blocks its thread for real, unlike the ten-second limit, which follows the fixture's clock.
    // The 30-second bound lets the thread end even if the test never gets to release it.
    stuck.render = [&release](QIODevice&, const QString&, int) {
        release.tryAcquire(1, 30000);
        return std::optional<documents::RenderedPage>();
    };
    requests = std::make_unique<PhoneFileRequests>(std::move(stuck));
    writeWorkerFile(inbox + u"/slow.pdf", "%PDF-");

    QList<Payload> sent;
    QStringList before;
    // The timers fire in the event loop while runWithin waits. The clock goes to 9.5 seconds
    // first, and what was sent by then is noted before the last half second makes ten; nothing may
    // be sent before that.
    QTimer::singleShot(50, [&] { clock.advanceSeconds(9.5); });
    QTimer::singleShot(150, [&] {
        before = lines(sent);
        clock.advanceSeconds(0.5);
    });
    DeviceReply reply = [&sent](Payload payload) { return record(&sent, std::move(payload)); };
    runWithin(requests->answerDocumentPage(
        Payload::DocumentPageRequestCase{.requestID = id, .workerID = worker, .file = u"slow.pdf"_s, .page = 1}, reply,
        {}));
    EXPECT_TRUE(before.isEmpty());
    EXPECT_EQ(lines(sent), pageRefusal(kNotRendered));
    // The render still waits on the semaphore: it is let go and waited for (the requests'
    // end drains their pool) while the semaphore is still there.
    release.release();
    requests.reset();
}

TEST_F(PhoneFileRequestsTest, screenshotsInsideTheFolderAreSentAsSmallJpegs)
{
    // A screenshot named with a worker ID, a hyphen and a number is credited to that worker.
    const QString named = u"6F1C2B9E-0D7A-4E52-9A51-3C0F8E2B7D44"_s;
    writeWorkerFile(shots + u'/' + named + u"-1700000000.png", png(2400, 1200));
    writeWorkerFile(shots + u"/holiday.png", png(50, 40));
    writeWorkerFile(shots + u"/broken.png", "not an image");
    writeWorkerFile(base + u"/elsewhere.png", png(10, 10));
    link(base + u"/elsewhere.png", shots + u"/planted.png");

    const std::optional<ScreenshotData> shot =
        runWithin(requests->screenshotData(shots + u'/' + named + u"-1700000000.png"));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->reference, shots + u'/' + named + u"-1700000000.png");
    EXPECT_EQ(shot->workerID, WorkerID(QUuid(named)));
    EXPECT_EQ(shot->mimeType, u"image/jpeg"_s);
    EXPECT_EQ(shot->capturedAt, clock.now());
    // QBuffer takes a pointer to non-const bytes, but opened read-only it leaves them as they are.
    // The reader works out the format from the bytes themselves, so this checks more than the
    // declared MIME type. The 2400x1200 picture comes out at half size, 1200x600.
    QBuffer buffer(const_cast<QByteArray*>(&shot->imageData));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.read().size(), QSize(1200, 600));

    // A name without a worker ID still gets one, a random one made for each call, so asking twice
    // for the same file gives two different IDs.
    const std::optional<ScreenshotData> unnamed = runWithin(requests->screenshotData(shots + u"/holiday.png"));
    ASSERT_TRUE(unnamed);
    EXPECT_FALSE(unnamed->workerID.isNull());
    EXPECT_NE(runWithin(requests->screenshotData(shots + u"/holiday.png"))->workerID, unnamed->workerID);

    // Captures from here on, so the requests above add nothing to the count of five below.
    quillmar::tests::LogCapture log(lcRuntime().categoryName());
    const QString hostile = base + u"/elsewhere.png\n\x1b[2J" + QString(200, u'x');
    for (const QString& reference : QStringList{shots + u"/planted.png", base + u"/elsewhere.png", shots + u"/../elsewhere.png",
                                     u"elsewhere.png"_s, hostile})
        EXPECT_EQ(runWithin(requests->screenshotData(reference)), std::nullopt) << reference.toStdString();
    const QString prefix = u"warning [Screenshot] rejected out-of-directory reference: "_s;
    // One warning for each refused reference; the test stops here on a mismatch, as the lines are
    // indexed below. The link is logged by the name it was asked under, not by its target.
    ASSERT_EQ(log.lines.size(), 5) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines[0], prefix + shots + u"/planted.png");
    const QString logged = PhoneFileRequests::loggedReference(hostile);
    EXPECT_EQ(log.lines[4], prefix + logged);
    // This holds only while the temporary folder's path is at most 101 characters: the 19 that
    // follow it, up to "[2J", must fall within the 120 that are kept.
    EXPECT_TRUE(logged.startsWith(base + u"/elsewhere.png\\n\\u{1b}[2J"));
    EXPECT_FALSE(logged.contains(u'\n'));
    // 120 characters, the line break written as two and the escape character as six.
    EXPECT_EQ(logged.size(), 120 + 1 + 5);

    // Inside the folder but not an image, or not there: no answer and nothing logged.
    log.lines.clear();
    EXPECT_EQ(runWithin(requests->screenshotData(shots + u"/broken.png")), std::nullopt);
    EXPECT_EQ(runWithin(requests->screenshotData(shots + u"/missing.png")), std::nullopt);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(PhoneFileRequestsTest, theRouterAnswersThroughTheRuntimesOwnFileAnswers)
{
    writeWorkerFile(outbox + u"/report.pdf", "%PDF-");
    QList<Payload> sent;
    DeviceReply reply = [&sent](Payload payload) { return record(&sent, std::move(payload)); };
    // This goes to the runtime's own file answers and not to `requests`; both find the outbox
    // through the same worker directory.
    runWithin(runtime->router().handleInbound(
        Payload::OutboxFileRequestCase{.requestID = id, .workerID = worker, .filename = u"REPORT.PDF"_s},
        DeviceID::random(), reply));
    quillmar::tests::waitUntil([&] { return sent.size() >= 3; });
    EXPECT_EQ(lines(sent), (QStringList{u"head ok 5"_s, u"chunk 0 5"_s, u"end"_s}));

    // The worker's folder was never prepared, so it has no knowledge context: an empty
    // snapshot, stamped now.
    sent.clear();
    runWithin(runtime->router().handleInbound(Payload::KnowledgeRequestCase{.workerID = worker}, DeviceID::random(),
                                              reply));
    // Unlike the file above there is no wait: the snapshot has to be there once the routed call is
    // done.
    ASSERT_EQ(sent.size(), 1);
    const auto* snapshot = sent[0].as<Payload::KnowledgeSnapshotMessageCase>();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->_0.workerID, worker);
    EXPECT_TRUE(snapshot->_0.pages.isEmpty());
    EXPECT_EQ(snapshot->_0.generatedAt, clock.now());
}

TEST_F(PhoneFileRequestsTest, aWorkersKnowledgeComesFromTheContextTheRuntimeKeeps)
{
    const QString directory = base + u"/workers/shop";
    writeWorkerFile(directory + u"/.qkf/workers/scout/history.md", "---\ntitle: Scout — history\n---\nDid things.\n");
    writeWorkerFile(directory + u"/AGENTS.md", "## Quillmar Policy\n- block: deploy\n");
    Worker scout = makeWorker(u"Scout"_s);
    // The record gets the fixture's ID, so the worker inside the context is the one the request
    // names.
    scout.id = worker;
    PhoneFileRequests::Deps known = deps();
    known.knowledgeContext = [&](const WorkerID& who) -> std::optional<knowledge::QKFWorkerContext> {
        // Only this worker has a context; another ID yields a snapshot without pages, as the last
        // check shows.
        if (who != worker)
            return std::nullopt;
        return knowledge::QKFWorkerContext{.directory = directory, .worker = scout};
    };
    requests = std::make_unique<PhoneFileRequests>(std::move(known));
    const KnowledgeSnapshot snapshot = runWithin(requests->workerKnowledgeSnapshot(worker));
    ASSERT_EQ(snapshot.pages.size(), 2);
    EXPECT_EQ(snapshot.pages[0].title, u"Scout — history"_s);
    // The policy page is the text of AGENTS.md followed by the rules read from it: "- block:
    // deploy" comes back as "**Block** — deploy actions".
    EXPECT_EQ(snapshot.pages[1].markdown,
              u"## Quillmar Policy\n- block: deploy\n\n## Rules in effect\n- **Block** — deploy actions\n"_s);
    EXPECT_TRUE(runWithin(requests->workerKnowledgeSnapshot(WorkerID::random())).pages.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
