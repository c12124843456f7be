// The device capture centre's media transfers and the phone's automation events, over a real
// staging folder in the test's temporary folder, with a recording spool, engine and status
// line: the staged names, the size cap and the declared size, unknown and cancelled transfers,
// the claim of a staged file (once) into the spool and its failures, the links planted at a
// partial or a staged name, a chunk that cannot be written, and the sweep at start.

#include "QuillmarCompanion/Runtime/Capture/CaptureCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Two fixed ids, so that the expected file names can be built from them; the second serves as a
// stranger or as a separate transfer.
const QUuid kTransfer = QUuid(u"6F1C2A9E-8B4D-4C1F-9E2A-3D5B7C9E1F20"_s);
const QUuid kOther = QUuid(u"0A9B8C7D-6E5F-4A3B-8C1D-0E9F8A7B6C5D"_s);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file fails a comparison with
    // expected bytes but would look the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

EventAttachment reference(const QString& name, const QString& spoolPath)
{
    return EventAttachment{name, spoolPath, 0, std::nullopt};
}

EventAttachment transferReference(const QString& name, const QUuid& transfer)
{
    // An attachment points at a transfer by carrying the scheme followed by the transfer id where
    // a spool path would otherwise stand.
    return reference(name, EventAttachment::kCaptureTransferScheme + uuidText(transfer));
}

// What the centre calls, written into one log: "status <text>", "spool <file name>",
// "submit <event id> <attachment names>".
class TransferHarness {
public:
    // The spool folder must exist before the first copy into it. The staging folder is
    // deliberately not made here, because one test checks that the centre makes it at the first
    // transfer.
    TransferHarness()
    {
        QDir().mkpath(spoolFolder());
        makeCentre();
    }

    // Builds the centre from the flags as they are now. A test that changes withSpool, withEngine
    // or maximumTransferBytes has to call this again for the change to count; spoolRefusal is read
    // at each spool call and needs no rebuild.
    void makeCentre()
    {
        // The old centre goes before the new one is constructed. A plain assignment would build
        // the new one first, and both would be at work on the same folder for a moment.
        centre.reset();
        CaptureCenter::Hooks hooks;
        hooks.onStatus = [this](QString text) { log.append(u"status " + text); };
        // With the flag off the hook stays an empty function, which is how the centre is told that
        // there is no spool; the engine below works the same way.
        if (withSpool)
            hooks.spoolFile = [this](QString path) { return spool(std::move(path)); };
        if (withEngine)
            hooks.submitEvent = [this](AutomationEvent event) { return submit(std::move(event)); };
        centre = std::make_unique<CaptureCenter>(CaptureCenter::Deps{.hooks = std::move(hooks),
                                                                     .parts = nullptr,
                                                                     .stagingFolder = [this] { return partialDir(); },
                                                                     .sweepAtStart = true,
                                                                     .maximumTransferBytes = maximumTransferBytes});
    }

    [[nodiscard]] QString partialDir() const { return CaptureCenter::stagingFolderUnder(folder.filePath(u"tmp"_s)); }
    [[nodiscard]] QString spoolFolder() const { return folder.filePath(u"spool"_s); }
    [[nodiscard]] QString stagedPath(const QUuid& transfer, const QString& name) const
    {
        // The staged name is the transfer id, a dash and the sender's name. The partial file,
        // while chunks arrive, has the bare id as its name.
        return partialDir() + u'/' + uuidText(transfer) + u'-' + name;
    }
    [[nodiscard]] QStringList leftInStaging() const
    {
        // Hidden and System are included so that dot files and links without a target are counted
        // too; an empty list then means that nothing at all was left.
        return QDir(partialDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Waits until the centre has finished with the payload, so messages are handled strictly one
    // after another and a check may follow at once.
    void handle(Payload payload) { runWithin(centre->handlePayload(std::move(payload))); }
    void begin(const QUuid& transfer, const QString& name, qint64 totalBytes)
    {
        handle(Payload::CaptureMediaBeginMessageCase{
            ._0 = CaptureMediaBegin{transfer, name, totalBytes, u"image/jpeg"_s, u"glasses"_s}});
    }
    void chunk(const QUuid& transfer, const QByteArray& data)
    {
        handle(Payload::CaptureMediaChunkCase{.transferID = transfer, .data = data});
    }
    void end(const QUuid& transfer, bool cancelled = false)
    {
        handle(Payload::CaptureMediaEndCase{.transferID = transfer, .cancelled = cancelled});
    }
    // A whole transfer: declared as long as it is, in chunks of at most 4 bytes.
    void transfer(const QUuid& transfer, const QString& name, const QByteArray& data)
    {
        begin(transfer, name, data.size());
        // mid() stops at the end of the data, so the last chunk may be shorter: 5 bytes go out as
        // 4 and 1. Empty data sends no chunk, just the begin and the end.
        for (qsizetype at = 0; at < data.size(); at += 4)
            chunk(transfer, data.mid(at, 4));
        end(transfer);
    }
    void event(QList<EventAttachment> attachments)
    {
        AutomationEvent made;
        made.id = u"evt-1"_s;
        made.source = u"phone://capture"_s;
        made.type = u"capture.photo"_s;
        made.attachments = std::move(attachments);
        handle(Payload::AutomationEventMessageCase{._0 = std::move(made)});
    }

    // Declared first and so removed last, after the centre, which is declared last and whose hooks
    // refer to this object.
    QTemporaryDir folder;
    QStringList log;
    QList<AutomationEvent> submitted;
    bool withSpool = true;
    bool withEngine = true;
    qint64 maximumTransferBytes = CaptureCenter::kMaximumTransferBytes;
    // Thrown by the spool instead of copying, when set.
    std::optional<QString> spoolRefusal;
    std::unique_ptr<CaptureCenter> centre;

private:
    QCoro::Task<EventAttachment> spool(QString path)
    {
        const QString name = QFileInfo(path).fileName();
        // Logged before the refusal is considered, so a refused attempt still appears in the log.
        log.append(u"spool "_s + name);
        if (spoolRefusal)
            throw Error(0, *spoolRefusal);
        const QString copy = spoolFolder() + u"/spooled-" + name;
        EXPECT_TRUE(QFile::copy(path, copy));
        // The attachment takes the staged file's name, id included, and not the name in the event;
        // the submit lines in the log therefore show the longer one.
        co_return EventAttachment{name, copy, QFileInfo(copy).size(), std::nullopt};
    }
    QCoro::Task<void> submit(AutomationEvent event)
    {
        QStringList names;
        for (const EventAttachment& attachment : event.attachments)
            names.append(attachment.name);
        // Without attachments the joined names are empty and the line ends in a space, hence
        // "submit evt-1 " in the expected logs.
        log.append(u"submit " + event.id + u' ' + names.join(u','));
        submitted.append(std::move(event));
        // Nothing is awaited here, so this statement is what makes the function a coroutine.
        co_return;
    }
};

TEST(CaptureCenterTransfers, aWholeTransferIsStagedPrivatelyAndTheFirstEventNamingItClaimsItIntoTheSpool)
{
    TransferHarness harness;
    harness.transfer(kTransfer, u"photo.jpg"_s, "JPEG bytes of a photo");
    const QString staged = harness.stagedPath(kTransfer, u"photo.jpg"_s);
    EXPECT_EQ(harness.centre->stagedFile(kTransfer), staged);
    EXPECT_EQ(readAll(staged), "JPEG bytes of a photo");
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(staged).constData(), &info), 0);
    // Read and write for the owner and nothing for anyone else. lstat is used so that a link would
    // be judged itself and not by its target.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A single entry: the partial file became the staged one and was not left beside it.
    EXPECT_EQ(harness.leftInStaging(), QStringList{QFileInfo(staged).fileName()});

    // Two references to one transfer, a reference that is no transfer id and a plain
    // attachment: the first reference claims the file, the second finds nothing.
    const EventAttachment plain = reference(u"notes.txt"_s, u"/spool/notes.txt"_s);
    const EventAttachment notAnID = reference(u"odd"_s, u"capture-transfer://not-a-uuid"_s);
    harness.event({transferReference(u"photo.jpg"_s, kTransfer), plain, transferReference(u"again.jpg"_s, kTransfer),
                   notAnID});
    // The submit comes last, after the references have been resolved in their order. Four
    // attachments went in and three come out, as the second claim of the same file is dropped with
    // a status and the unreadable id passes through untouched.
    EXPECT_EQ(harness.log, (QStringList{
                               u"spool "_s + QFileInfo(staged).fileName(),
                               u"status A capture referenced media that didn't arrive; skipping that attachment."_s,
                               u"submit evt-1 "_s + QFileInfo(staged).fileName() + u",notes.txt,odd"_s,
                           }));
    ASSERT_EQ(harness.submitted.size(), 1);
    const QList<EventAttachment>& kept = harness.submitted.first().attachments;
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(readAll(kept.at(0).spoolPath), "JPEG bytes of a photo");
    EXPECT_EQ(kept.at(1), plain);
    EXPECT_EQ(kept.at(2), notAnID);
    EXPECT_EQ(harness.submitted.first().type, u"capture.photo"_s);
    // The spool holds its own copy: nothing is left staged.
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
    EXPECT_EQ(harness.centre->stagedFile(kTransfer), std::nullopt);

    // A second event naming it finds nothing either; an event without attachments goes as it came.
    harness.log.clear();
    harness.event({transferReference(u"photo.jpg"_s, kTransfer)});
    // This event adds just the last submit line below; the status belongs to the event before it.
    harness.event({});
    EXPECT_EQ(harness.log, (QStringList{
                               u"status A capture referenced media that didn't arrive; skipping that attachment."_s,
                               u"submit evt-1 "_s,
                               u"submit evt-1 "_s,
                           }));
}

TEST(CaptureCenterTransfers, theSendersNameIsStagedBehindTheTransferIdSanitisedAndCut)
{
    const QString accented = QString(150, u'\u00e9');
    // Four bytes in UTF-8 but two units in a QString, which is what makes it useful for a cut
    // measured in bytes.
    const QString emoji = u"\U0001F4F7"_s;
    const struct {
        // The limit is 200 bytes of UTF-8 for the sender's part of the name. After 198 letters the
        // emoji would end at byte 202 and is dropped along with all that follows; after 196 it
        // ends at exactly 200 and stays. Two dots may stay as they are, because behind the id and
        // the dash they are part of an ordinary file name.
        QString sent;
        QString staged;
    } cases[] = {
        {u"a/b:c"_s, u"a_b_c"_s},
        {QString(), u"capture"_s},
        {u"/"_s, u"_"_s},
        {u".."_s, u".."_s},
        {u"back\\slash"_s, u"back_slash"_s},
        {u"line\u2028para\u2029next\u0085crlf\r\n"_s, u"line_para_next_crlf__"_s},
        {u"nul"_s + QChar(u'\0') + u"tab\tkept"_s, u"nul_tab\tkept"_s},
        {QString(201, u'x'), QString(200, u'x')},
        // Two bytes each: 100 characters make 200 bytes.
        {accented, accented.first(100)},
        // A four-byte character that would cross the 200th byte is left out whole.
        {QString(198, u'y') + emoji + u'z', QString(198, u'y')},
        {QString(196, u'y') + emoji + u"zz"_s, QString(196, u'y') + emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // A fresh harness for each case, since they share one transfer id and a staged file can be
        // claimed just once.
        TransferHarness harness;
        harness.transfer(kTransfer, c.sent, "bytes");
        EXPECT_EQ(harness.centre->stagedFile(kTransfer), harness.stagedPath(kTransfer, c.staged));
        EXPECT_EQ(readAll(harness.stagedPath(kTransfer, c.staged)), "bytes");
        // Changing or cutting the name is silent; the phone's user gets no status about it.
        EXPECT_TRUE(harness.log.isEmpty()) << harness.log.join(u'\n').toStdString();
    }
}

TEST(CaptureCenterTransfers, bytesBeyondTheCapOrTheDeclaredSizeCancelTheTransferAtTheChunkThatCrossed)
{
    // The cap of this centre is 64 bytes; the shipped one is `kMaximumTransferBytes`.
    const struct {
        // The limit in force is the smaller of the declared size and the cap. Declaring 100
        // against a cap of 64 is not refused at the begin; it is the 65th byte that cancels.
        const char* what;
        qint64 declared;
        qint64 sent;
        bool staged;
    } cases[] = {
        {"as declared", 10, 10, true},
        {"fewer than declared", 10, 6, true},
        {"one byte beyond the declared size", 10, 11, false},
        {"nothing declared, something sent", 0, 1, false},
        {"exactly the cap", 100, 64, true},
        {"one byte beyond the cap", 100, 65, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferHarness harness;
        harness.maximumTransferBytes = 64;
        // The harness already built a centre with the default cap, so it has to be rebuilt for the
        // 64 bytes to apply.
        harness.makeCentre();
        harness.begin(kTransfer, u"clip.mov"_s, c.declared);
        // Chunks of 3 bytes with a shorter last one: 11 bytes go as 3, 3, 3 and 2, and the fourth
        // crosses the declared 10. For 65 bytes, 21 chunks make 63 and the last 2 cross the cap.
        for (qint64 at = 0; at < c.sent; at += 3)
            harness.chunk(kTransfer, QByteArray(static_cast<qsizetype>(std::min<qint64>(3, c.sent - at)), 'a'));
        // Nothing of the transfer is taken after the chunk that crossed.
        harness.chunk(kTransfer, QByteArray());
        harness.end(kTransfer);
        if (c.staged) {
            // Sending less than declared is accepted, so 6 bytes of a declared 10 are staged as
            // they are.
            EXPECT_EQ(readAll(harness.stagedPath(kTransfer, u"clip.mov"_s)), QByteArray(c.sent, 'a'));
            EXPECT_TRUE(harness.log.isEmpty()) << harness.log.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(harness.centre->stagedFile(kTransfer), std::nullopt);
            EXPECT_TRUE(harness.leftInStaging().isEmpty()) << harness.leftInStaging().join(u',').toStdString();
            // Exactly one status: the empty chunk and the end that follow the cancellation find no
            // transfer and add nothing.
            EXPECT_EQ(harness.log, QStringList{u"status Capture too large \u2014 canceled clip.mov."_s});
        }
    }
}

TEST(CaptureCenterTransfers, unknownIdsChangeNothingAndACancelledTransferIsNeverStaged)
{
    TransferHarness harness;
    // Neither a chunk nor an end may open a transfer; that takes a begin. Stray ones leave no file
    // and no status.
    harness.chunk(kOther, "stray");
    harness.end(kOther);
    harness.end(kOther, true);
    EXPECT_TRUE(harness.log.isEmpty());
    EXPECT_TRUE(harness.leftInStaging().isEmpty());

    harness.begin(kTransfer, u"scan.pdf"_s, 4);
    // All 4 declared bytes have arrived, so the cancelled flag alone decides that the file is
    // discarded.
    harness.chunk(kTransfer, "%PDF");
    EXPECT_TRUE(harness.centre->isReceiving(kTransfer));
    harness.end(kTransfer, true);
    EXPECT_FALSE(harness.centre->isReceiving(kTransfer));
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
    // Its later chunks and end find nothing, and an event naming it loses that attachment.
    harness.chunk(kTransfer, "more");
    harness.end(kTransfer);
    harness.event({transferReference(u"scan.pdf"_s, kTransfer)});
    EXPECT_EQ(harness.log, (QStringList{
                               u"status A capture referenced media that didn't arrive; skipping that attachment."_s,
                               u"submit evt-1 "_s,
                           }));
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
}

TEST(CaptureCenterTransfers, aSpoolThatRefusesOrIsMissingDropsTheAttachmentAndTheStagedFile)
{
    const struct {
        const char* what;
        // The message the spool throws with. Left empty, the spool copies as usual, or is not
        // there at all when withSpool is false.
        std::optional<QString> refusal;
        bool withSpool;
        QStringList expected;
    } cases[] = {
        {"the spool is unavailable", CaptureSpoolError::unavailable().message(), true,
         {u"spool <staged>"_s,
          u"status Couldn't stage a capture into the automation spool: The automation attachment spool is unavailable."_s,
          u"submit evt-1 "_s}},
        {"the file is over the spool's limit", u"file is 300 bytes, over the 256 MB per-file spool limit"_s, true,
         {u"spool <staged>"_s,
          u"status Couldn't stage a capture into the automation spool: file is 300 bytes, over the 256 MB per-file "
          u"spool limit."_s,
          u"submit evt-1 "_s}},
        {"the runtime went away", CaptureCenterError::runtimeGone().message(), true,
         {u"spool <staged>"_s,
          u"status Couldn't stage a capture into the automation spool: The Companion runtime went away before the "
          u"capture could be staged."_s,
          u"submit evt-1 "_s}},
        {"no spool at all", std::nullopt, false, {u"submit evt-1 "_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferHarness harness;
        harness.withSpool = c.withSpool;
        harness.spoolRefusal = c.refusal;
        // Needed for withSpool, which is read when the hooks are made.
        harness.makeCentre();
        harness.transfer(kTransfer, u"big.mov"_s, QByteArray(300, 'v'));
        harness.event({transferReference(u"big.mov"_s, kTransfer)});
        QStringList expected = c.expected;
        // The log holds the staged name, which contains the transfer id, so the placeholder is
        // filled in here. The list for the missing spool has no placeholder and stays as it is.
        expected.replaceInStrings(u"<staged>"_s, uuidText(kTransfer) + u"-big.mov"_s);
        // The refusal text is put after a fixed opening. The one about the limit is thrown without
        // a full stop and shown with one. A missing spool drops the attachment without a status,
        // and the event is submitted in every case.
        EXPECT_EQ(harness.log, expected);
        // Claiming the file is final: it is removed even when the spool took no copy, so a later
        // event could not try again.
        EXPECT_TRUE(harness.leftInStaging().isEmpty());
        EXPECT_TRUE(QDir(harness.spoolFolder()).isEmpty());
    }

    // Without an engine the event goes nowhere, and the claimed file is still removed.
    TransferHarness harness;
    harness.withEngine = false;
    harness.makeCentre();
    harness.transfer(kTransfer, u"a.jpg"_s, "jpeg");
    harness.event({transferReference(u"a.jpg"_s, kTransfer)});
    // The file is spooled although no engine will receive the event, and no submit line follows.
    EXPECT_EQ(harness.log, QStringList{u"spool "_s + uuidText(kTransfer) + u"-a.jpg"_s});
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
}

TEST(CaptureCenterTransfers, aLinkPlantedAtAPartialOrAStagedNameIsNeverWrittenThrough)
{
    TransferHarness harness;
    const QString target = harness.folder.filePath(u"precious.txt"_s);
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // At the partial's name: the begin refuses, the link and its target stay as they were.
    ASSERT_TRUE(QDir().mkpath(harness.partialDir()));
    // The name under which the centre would create the partial file, so the link is waiting there
    // before the begin.
    const QString partial = harness.partialDir() + u'/' + uuidText(kTransfer);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(partial).constData()), 0);
    harness.begin(kTransfer, u"photo.jpg"_s, 5);
    harness.chunk(kTransfer, "owned");
    harness.end(kTransfer);
    // One status for the begin. As that opened no transfer, the chunk and the end are treated like
    // those of an unknown id.
    EXPECT_EQ(harness.log, QStringList{u"status Couldn't stage the incoming capture photo.jpg."_s});
    EXPECT_EQ(readAll(target), "keep me");
    EXPECT_EQ(harness.centre->stagedFile(kTransfer), std::nullopt);
    // The phone's name is shown with what would hide it made visible.
    harness.log.clear();
    // The link is still in place, so this begin fails too and its status shows the name. U+202E
    // reverses the text after it on screen, which would make the name look like an image; it is
    // written out as a code point in brackets.
    harness.begin(kTransfer, u"photo\u202Egpj.exe"_s, 5);
    EXPECT_EQ(harness.log, QStringList{u"status Couldn't stage the incoming capture photo\u27E8U+202E\u27E9gpj.exe."_s});
    // Removes the link and not its target, which the next part still needs.
    ASSERT_EQ(::unlink(QFile::encodeName(partial).constData()), 0);

    // At the staged name: the move refuses to replace it, and the partial file goes.
    harness.log.clear();
    const QString staged = harness.stagedPath(kOther, u"photo.jpg"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(staged).constData()), 0);
    // This time the partial name is free, so the bytes are received normally and the trouble comes
    // at the end, when the file is to be moved to its staged name.
    harness.transfer(kOther, u"photo.jpg"_s, "owned");
    // Unlike a begin that fails, a refused move sends no status; stagedFile() returning nothing is
    // what shows it.
    EXPECT_TRUE(harness.log.isEmpty());
    EXPECT_EQ(readAll(target), "keep me");
    EXPECT_EQ(harness.centre->stagedFile(kOther), std::nullopt);
    // What remains is the planted link, still pointing at the same target; the received bytes are
    // gone.
    EXPECT_EQ(harness.leftInStaging(), QStringList{QFileInfo(staged).fileName()});
    EXPECT_EQ(QFileInfo(staged).symLinkTarget(), target);
}

TEST(CaptureCenterTransfers, aChunkThatCannotBeWrittenCancelsTheTransfer)
{
    TransferHarness harness;
    // Declared well above the 1024 and 4096 bytes sent, 5120 together, so the size check cannot be
    // what cancels the transfer.
    harness.begin(kTransfer, u"clip.mov"_s, 8192);
    harness.chunk(kTransfer, QByteArray(1024, 'a'));
    // The file may not grow past 2 KiB while the next chunk is written: the write fails
    // (EFBIG, with the signal that would end the process ignored).
    struct rlimit before {};
    // The old limit is kept because it applies to the whole process and has to be put back for the
    // tests that follow.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Must come before the limit is lowered: by default SIGXFSZ ends the process, and only when it
    // is ignored does the write return an error.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit narrowed = before;
    // Lowers the soft limit alone. The hard limit keeps its value, which is what allows the soft
    // one to be raised again without privileges.
    narrowed.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &narrowed), 0);
    // The file holds 1024 bytes, so there is room for 1024 more before the limit of 2048 and this
    // chunk cannot be written whole.
    harness.chunk(kTransfer, QByteArray(4096, 'b'));
    // Restored right after the chunk, before anything else in the process writes a file.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previousHandler);

    harness.chunk(kTransfer, QByteArray(16, 'c'));
    harness.end(kTransfer);
    // A single status, from the failed write; the chunk and the end after it find no transfer.
    EXPECT_EQ(harness.log, QStringList{u"status Couldn't stage the incoming capture clip.mov."_s});
    EXPECT_EQ(harness.centre->stagedFile(kTransfer), std::nullopt);
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
}

TEST(CaptureCenterTransfers, theStagingFolderIsMadeAtTheFirstTransferAndWhatAnEarlierRunLeftThereIsSweptAtStart)
{
    TransferHarness harness;
    // A run that is sent no media leaves no folder behind.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(harness.partialDir()).absolutePath()));
    harness.transfer(kTransfer, u"old.jpg"_s, "from the last run");
    // Left unfinished on purpose: 4 bytes of a declared 100, with no end, so a partial file lies
    // in the folder beside the staged one.
    harness.begin(kOther, u"half.jpg"_s, 100);
    harness.chunk(kOther, "half");
    const QString outside = harness.folder.filePath(u"outside.txt"_s);
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not ours to remove");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(harness.partialDir() + u"/planted"_s).constData()),
              0);
    // The staged file, the partial file and the link: one of each kind the sweep has to deal with.
    ASSERT_EQ(harness.leftInStaging().size(), 3);

    // A new centre over the folder: a process that ended without its own clean-up left these.
    CaptureCenter next(CaptureCenter::Deps{.hooks = {},
                                           .parts = nullptr,
                                           .stagingFolder = [&] { return harness.partialDir(); },
                                           .sweepAtStart = true,
                                           .maximumTransferBytes = CaptureCenter::kMaximumTransferBytes});
    // Checked straight after construction, so the sweep is finished when the constructor returns.
    // The harness's own centre is still alive, which means that its destruction did not empty the
    // folder.
    EXPECT_TRUE(harness.leftInStaging().isEmpty());
    // The sweep removed the link itself and did not follow it to the file outside the folder.
    EXPECT_EQ(readAll(outside), "not ours to remove");
    // The new centre starts with no knowledge of earlier transfers, so an event naming an old id
    // would find nothing.
    EXPECT_EQ(next.stagedFile(kTransfer), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
