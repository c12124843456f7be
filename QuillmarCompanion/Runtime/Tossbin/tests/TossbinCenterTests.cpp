// The Tossbin folder as the centre keeps it: safe, free names for added files, what is and
// is not an item, ids for the run, the catalogue messages both ways and the status timer.

#include "TossbinFixture.h"

#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {

using Tossbin = TossbinFixture;

// Pure name mapping, checked without a centre or a folder: only the part after the last slash
// counts, leading dots are dropped, and each character outside the kept set becomes one
// underscore. An empty result falls back to "file".
TEST(TossbinNames, aSafeNameKeepsTheLastComponentInSafeCharactersWithoutLeadingDots)
{
    // "a/b/" ends in a slash, so its last component is empty and gives "file", not "b"; "..."
    // loses all its dots and ends the same way. The NUL in the last row is part of the string,
    // because the _s literal takes its length from the compiler and not from a terminator.
    const struct {
        QString proposed;
        QString stored;
    } cases[] = {
        {u"notes.txt"_s, u"notes.txt"_s},
        {u"../photo.jpg"_s, u"photo.jpg"_s},
        {u"/etc/passwd"_s, u"passwd"_s},
        {u"a/b/"_s, u"file"_s},
        {u""_s, u"file"_s},
        {u"..."_s, u"file"_s},
        {u".env"_s, u"env"_s},
        {u"..hidden.txt"_s, u"hidden.txt"_s},
        {u"R\u00e9sum\u00e9 final.pdf"_s, u"R_sum_ final.pdf"_s},
        // One user-perceived character is one "_": a decomposed é and a joined family emoji.
        {u"Re\u0301sume\u0301.txt"_s, u"R_sum_.txt"_s},
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467.png"_s, u"_.png"_s},
        {u"x; rm -rf ~.sh"_s, u"x_ rm -rf _.sh"_s},
        {u"nul\u0000.bin"_s, u"nul_.bin"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TossbinCenter::safeFileName(c.proposed), c.stored) << c.proposed.toStdString();
}

// The rows share one folder, so their order matters: each "notes.txt" meets the copies stored
// before it and takes the next free number.
TEST_F(Tossbin, addedFilesGetSafeFreeNamesAndTheSourceStays)
{
    // The number goes before the extension, so the third "notes.txt" becomes "notes-2.txt";
    // "archive" has no extension and takes it at the end. Stored names must differ between rows,
    // or the item count checked after the loop would not match the number of rows.
    const struct {
        QString source;
        QString stored;
    } cases[] = {
        {u"notes.txt"_s, u"notes.txt"_s},      {u"notes.txt"_s, u"notes-1.txt"_s},
        {u"notes.txt"_s, u"notes-2.txt"_s},    {u"archive"_s, u"archive"_s},
        {u"archive"_s, u"archive-1"_s},        {u".env"_s, u"env"_s},
        {u"..hidden.txt"_s, u"hidden.txt"_s},  {u"..."_s, u"file"_s},
        {u"R\u00e9sum\u00e9 final.pdf"_s, u"R_sum_ final.pdf"_s},
    };
    for (const auto& c : cases) {
        // The stored name doubles as the content, so an addition that wrote over or returned
        // another row's file would show in the bytes.
        const QByteArray bytes = c.stored.toUtf8();
        const QString from = source(c.source, bytes);
        const std::optional<QString> added = centre->addFile(from);
        ASSERT_TRUE(added) << c.stored.toStdString();
        EXPECT_EQ(*added, inFolder(c.stored));
        EXPECT_EQ(read(*added), bytes);
        EXPECT_TRUE(QFileInfo::exists(from));
        EXPECT_EQ(QFileInfo(*added).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    }
    EXPECT_EQ(centre->macItems().size(), qsizetype(std::size(cases)));
    // The folder and its partial folder are the user's alone.
    for (const QString& made : {folder(), centre->partialDir()})
        EXPECT_EQ(QFileInfo(made).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0) << made.toStdString();
    // Each addition announced the catalogue of the moment, with the computer's flag.
    ASSERT_EQ(sent.size(), qsizetype(std::size(cases)));
    // The first message lists one file although the folder now holds them all, so a catalogue is
    // fixed when it is sent and not read again later.
    EXPECT_EQ(sentCases().first(), u"catalog[notes.txt]"_s);
}

TEST_F(Tossbin, aFailedCopyGivesNoneAndAnnouncesNothing)
{
    EXPECT_FALSE(centre->addFile(dir.filePath(u"missing.txt"_s)));
    // A directory exists and has a name but is not a file to copy, so it must fail just as the
    // missing path does.
    QDir(dir.path()).mkpath(u"a folder"_s);
    EXPECT_FALSE(centre->addFile(dir.filePath(u"a folder"_s)));
    EXPECT_TRUE(centre->macItems().isEmpty());
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(Tossbin, onlyRegularVisibleFilesAreItemsAndANameKeepsItsIDForTheRun)
{
    write(inFolder(u"plan.pdf"_s), "plan");
    write(inFolder(u".hidden"_s), "dot");
    QDir(folder()).mkpath(u"sub"_s);
    write(inFolder(u"sub/inner.txt"_s), "inner");
    const QString outside = source(u"secret.key"_s, "secret");
    // The link has a visible name and points to a regular file, so being a link is the one thing
    // that can keep it out of the list.
    ASSERT_TRUE(QFile::link(outside, inFolder(u"link.key"_s)));
    centre->rescan();
    EXPECT_EQ(names(), QStringList{u"plan.pdf"_s});
    const TossbinItem plan = item(u"plan.pdf"_s);
    EXPECT_EQ(plan.size, 4);
    EXPECT_TRUE(plan.onMac);

    // Another rescan, then the file removed and brought back: the same id.
    centre->rescan();
    EXPECT_EQ(item(u"plan.pdf"_s).id, plan.id);
    centre->remove(plan);
    EXPECT_TRUE(centre->macItems().isEmpty());
    // The bytes differ from the first "plan", which shows that the id follows the name and not the
    // content. The rename further down is the opposite case: same bytes, new name, new id.
    write(inFolder(u"plan.pdf"_s), "plan again");
    centre->rescan();
    EXPECT_EQ(item(u"plan.pdf"_s).id, plan.id);
    // A new name is a new item.
    ASSERT_TRUE(QFile::rename(inFolder(u"plan.pdf"_s), inFolder(u"plan-v2.pdf"_s)));
    centre->rescan();
    EXPECT_NE(item(u"plan-v2.pdf"_s).id, plan.id);
}

// Catalogues are taken in by their fromMac flag: one from the phone sets deviceItems, one marked
// as the computer's is ignored, and neither gets a reply. Only a request does.
TEST_F(Tossbin, theCatalogueMessagesFromThePhone)
{
    const TossbinItem phoneItem{QUuid::createUuid(), u"from-phone.heic"_s, 10, clock.now(), false};
    runWithin(centre->handlePayload(Payload::TossbinCatalogCase{.items = {phoneItem}, .fromMac = false}));
    EXPECT_EQ(centre->deviceItems(), QList<TossbinItem>{phoneItem});
    // The computer's own catalogue coming back leaves the phone's list as it is.
    runWithin(centre->handlePayload(Payload::TossbinCatalogCase{.items = {}, .fromMac = true}));
    EXPECT_EQ(centre->deviceItems(), QList<TossbinItem>{phoneItem});
    EXPECT_TRUE(sent.isEmpty());

    write(inFolder(u"here.txt"_s), "here");
    centre->rescan();
    runWithin(centre->handlePayload(Payload::TossbinCatalogRequestCase{}));
    // One entry in all means the rescan announced nothing by itself; the single catalogue is the
    // answer to the request.
    EXPECT_EQ(sentCases(), QStringList{u"catalog[here.txt]"_s});
}

TEST_F(Tossbin, aReceiptDeletesTheComputersCopyAndAnnouncesTheRest)
{
    write(inFolder(u"keep.txt"_s), "keep");
    write(inFolder(u"given.txt"_s), "given");
    centre->rescan();
    // The receipt carries only an id, so the id has to be taken while the file is still listed.
    const TossbinItem given = item(u"given.txt"_s);

    // An id the centre does not know changes nothing.
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = QUuid::createUuid()}));
    EXPECT_EQ(names(), (QStringList{u"given.txt"_s, u"keep.txt"_s}));
    EXPECT_TRUE(sent.isEmpty());

    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = given.id}));
    EXPECT_FALSE(QFileInfo::exists(inFolder(u"given.txt"_s)));
    EXPECT_EQ(names(), QStringList{u"keep.txt"_s});
    EXPECT_EQ(sentCases(), QStringList{u"catalog[keep.txt]"_s});
}

TEST_F(Tossbin, aReceiptOrRemovalNeverDeletesThroughALink)
{
    write(inFolder(u"photo.jpg"_s), "photo");
    centre->rescan();
    // There is no rescan after the swap below, so the centre still knows this id as a regular file
    // when the receipt arrives. The check for a link therefore has to happen at deletion and
    // cannot rest on the last scan.
    const TossbinItem photo = item(u"photo.jpg"_s);
    // The item's file swapped for a link to a file elsewhere before the receipt comes.
    const QString outside = source(u"precious.txt"_s, "precious");
    ASSERT_TRUE(QFile::remove(inFolder(u"photo.jpg"_s)));
    ASSERT_TRUE(QFile::link(outside, inFolder(u"photo.jpg"_s)));

    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = photo.id}));
    centre->remove(photo);
    EXPECT_EQ(read(outside), "precious");
    // isSymLink looks at the link itself, whereas exists would follow it to the target, so this
    // shows that the link was left in place too.
    EXPECT_TRUE(QFileInfo(inFolder(u"photo.jpg"_s)).isSymLink());
    EXPECT_TRUE(centre->macItems().isEmpty());
}

TEST_F(Tossbin, aPhoneItemIsNeitherRemovedNorSent)
{
    write(inFolder(u"same.txt"_s), "same");
    centre->rescan();
    // The copy keeps the id and name of a real local file and differs only in onMac, so a lookup
    // by id or name alone would delete or send the wrong thing.
    TossbinItem onPhone = item(u"same.txt"_s);
    onPhone.onMac = false;
    centre->remove(onPhone);
    centre->sendToPhone(onPhone);
    EXPECT_TRUE(QFileInfo::exists(inFolder(u"same.txt"_s)));
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(Tossbin, allItemsListsNewestFirstAndTheComputersItemFirstOnATie)
{
    write(inFolder(u"old.txt"_s), "o");
    write(inFolder(u"tie.txt"_s), "t");
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    const QDateTime tie = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The times are set before the rescan so that the items carry them. ReadWrite opens the file
    // without emptying it, and setFileTime needs an open file.
    for (const auto& [name, when] : {std::pair{u"old.txt"_s, old}, std::pair{u"tie.txt"_s, tie}}) {
        QFile file(inFolder(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    centre->rescan();
    const TossbinItem phoneTie{QUuid::createUuid(), u"phone-tie.txt"_s, 1, Date::fromDateTime(tie), false};
    const TossbinItem phoneNew{QUuid::createUuid(), u"phone-new.txt"_s, 1, Date::fromDateTime(tie.addSecs(5)), false};
    // The phone lists its tie before its newer item, so the expected order cannot come from
    // arrival order. By time it is tie + 5 s, then the two at 1,700,000,000 with the computer's
    // first, then 1,600,000,000.
    runWithin(centre->handlePayload(Payload::TossbinCatalogCase{.items = {phoneTie, phoneNew}, .fromMac = false}));

    QStringList order;
    for (const TossbinItem& each : centre->allItems())
        order.append(each.name);
    EXPECT_EQ(order, (QStringList{u"phone-new.txt"_s, u"tie.txt"_s, u"phone-tie.txt"_s, u"old.txt"_s}));
}

TEST_F(Tossbin, aStatusTextStaysThreeSecondsAndAnOlderTimerLeavesANewerTextAlone)
{
    centre->setSendPayload([](const Payload&) { return finished(); });
    // No file of that name is ever written, so each call fails at reading and sets the status
    // text.
    const auto failSend = [&](const QString& name) {
        runWithin(centre->sendInline(inFolder(name), TossbinItem{QUuid::createUuid(), name, 0, clock.now(), true}));
    };
    failSend(u"a.txt"_s);
    EXPECT_EQ(centre->status(), u"Couldn\u2019t read a.txt"_s);
    clock.advanceSeconds(2);
    drainEvents();
    failSend(u"b.txt"_s);
    // a's timer ends at 3 s and leaves b's text.
    clock.advanceSeconds(1.5);
    // The sleeper wakes through posted events; without this the next check could pass merely
    // because a's timer had not run yet.
    drainEvents();
    EXPECT_EQ(centre->status(), u"Couldn\u2019t read b.txt"_s);
    // b was set at 2 s and is due to go at 5 s; the clock now stands at 2 + 1.5 + 1.6 = 5.1 s.
    clock.advanceSeconds(1.6);
    EXPECT_TRUE(waitUntil([&] { return !centre->status(); }, 60000));

    // The same text twice: cleared three seconds after its first setting.
    failSend(u"c.txt"_s);
    clock.advanceSeconds(2);
    drainEvents();
    failSend(u"c.txt"_s);
    // This is 3.1 s after the first setting but only 1.1 s after the second, so repeating a text
    // does not prolong its stay.
    clock.advanceSeconds(1.1);
    EXPECT_TRUE(waitUntil([&] { return !centre->status(); }, 60000));
}

} // namespace
} // namespace quillmar::runtime::tests
