/*
 * Checks workspace reclamation from two sides: the plan, which decides from plain facts whether a
 * session folder may go, and the reclaimer, which measures and removes real folders. The plan
 * tests build their facts in memory and pass a fixed present, so the expected ages do not depend
 * on the real clock. The fixture tests work in temporary folders, set modification times by hand
 * and plant links, to see that what lies behind a link is neither measured nor deleted.
 * DirectoryFacts joins the two sides: the reclaimer fills it from disk and the plan reads it.
 */
#include "QuillmarCore/Sessions/WorkspaceReclaimer.h"
#include "QuillmarCore/Sessions/WorkspaceReclamation.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace WorkspaceReclamation;

constexpr double kDay = 86400;
// Passed to plan() as the present, so a case such as "exactly 30 days ago" lands on the boundary
// to the second.
const Date kNow = Date::fromUnixSeconds(2'000'000'000);

// Fractions are allowed, and a negative count gives a moment after kNow: daysAgo(-3) is three days
// ahead.
Date daysAgo(double days)
{
    return kNow.addingSeconds(-days * kDay);
}

// The one period serves twice in the plan: as the grace after a session's deletion and as the time
// its folder must have gone without a write.
Policy thirtyDays(bool enabled = true)
{
    return Policy(enabled, Mode::tombstonedWorkspaces, 30 * kDay);
}

// The defaults describe a folder that nothing about itself protects: 100 days without a write,
// well past the 30-day policy, and no deliverables. A case then overrides just the value whose
// rule it wants to see.
DirectoryFacts folder(const QString& name, Date modifiedAt = daysAgo(100), int deliverables = 0, qint64 bytes = 2048)
{
    return DirectoryFacts{name, modifiedAt, bytes, deliverables};
}

// The one decision the plan makes for one folder.
Decision decideOne(const DirectoryFacts& facts, const Facts& context, const Policy& policy = thirtyDays())
{
    // Works on a copy, so one Facts value can serve several cases; any directories already in it
    // are replaced by the single folder under test.
    Facts all = context;
    all.directories = {facts};
    const Plan made = plan(all, policy, kNow);
    EXPECT_EQ(made.decisions.size(), 1);
    // A failed EXPECT does not stop the function, so value(0) is used: on an empty list it gives a
    // default Decision where an index would be out of range.
    return made.decisions.value(0);
}

// A folder whose name does not parse is never taken for a session's, so this check decides which
// folders the plan may consider at all. Letter case does not matter, but the 36-character dashed
// form does.
TEST(WorkspaceReclamation, FolderNamesNameASessionOnlyAsACanonicalUuid)
{
    const QString id = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    struct Case {
        QString name;
        bool names;
    };
    // The rejected rows include near misses of the same id: a leading dot, braces, one character
    // short, a path tail, no dashes, and a final G, which is not a hexadecimal digit.
    for (const Case& c : QList<Case>{{id, true},
                                     {id.toLower(), true},
                                     {u".cache"_s, false},
                                     {u"."_s + id, false},
                                     {u"notes"_s, false},
                                     {u"{"_s + id + u"}"_s, false},
                                     {id.left(35), false},
                                     {id + u"/x"_s, false},
                                     {u"0F8FAD5BD9CB469FA16570867728950E"_s, false},
                                     {u"0F8FAD5B-D9CB-469F-A165-70867728950G"_s, false}}) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(sessionID(c.name).has_value(), c.names);
    }
    // Lower-case input comes back in upper case, so two spellings of a folder name lead to one
    // written form of the id.
    EXPECT_EQ(sessionID(id.toLower())->description(), id);
}

// The rules are tried in a fixed order, and several cases satisfy more than one to prove it. A
// name that is no session id wins over reclamation being off, off wins over an expired tombstone,
// busy wins over alive, and alive wins over holding deliverables.
TEST(WorkspaceReclamation, EachFolderGetsTheFirstRuleThatAppliesWithItsSentence)
{
    const WorkSessionID session = WorkSessionID::random();
    const QString name = session.description();
    Facts tombstoned;
    // Forty days is past the 30-day grace, so where a case using these facts is kept, the
    // tombstone's age is not the reason.
    tombstoned.tombstones.insert(session, daysAgo(40));
    // Keeps the expired tombstone as well: without the busy and live entries this folder would
    // qualify for removal.
    Facts busyAndAlive = tombstoned;
    busyAndAlive.busySessionIDs.insert(session);
    busyAndAlive.liveSessionIDs.insert(session);
    Facts alive;
    alive.liveSessionIDs.insert(session);
    const auto deletedAgo = [&](double days) {
        Facts facts;
        facts.tombstones.insert(session, daysAgo(days));
        return facts;
    };
    struct Case {
        const char* title;
        DirectoryFacts folder;
        Facts facts;
        Policy policy;
        bool reclaimed;
        QString sentence;
    };
    // Both time limits are strict, and remaining time is rounded up to whole days, with one day as
    // the least. Deleted 12.2 days ago leaves 17.8 days, shown as 18; deleted exactly 30 days ago
    // leaves 0, yet the folder is kept and the sentence says 1 day. The idle check behaves alike:
    // a write exactly 30 days ago still keeps the folder, and one 31 days ago does not. A
    // tombstone three days ahead simply lengthens the grace to 33 days.
    const QList<Case> cases{
        {"a hidden folder, reclamation off", folder(u".cache"_s), tombstoned, thirtyDays(false), false,
         u"not a session directory"_s},
        {"a plain name", folder(u"notes"_s), tombstoned, thirtyDays(), false, u"not a session directory"_s},
        {"a malformed UUID", folder(name.chopped(1)), tombstoned, thirtyDays(), false, u"not a session directory"_s},
        {"reclamation off", folder(name), tombstoned, thirtyDays(false), false, u"workspace reclamation is off"_s},
        {"busy and alive", folder(name), busyAndAlive, thirtyDays(), false, u"a worker, run, or lease is holding it"_s},
        {"alive with deliverables", folder(name, daysAgo(100), 4), alive, thirtyDays(), false,
         u"the session still exists"_s},
        {"no tombstone at all", folder(name), Facts{}, thirtyDays(), false,
         u"no session row and no tombstone \u2014 status unknown"_s},
        {"one deliverable", folder(name, daysAgo(100), 1), tombstoned, thirtyDays(), false,
         u"it holds 1 deliverable the run produced"_s},
        {"three deliverables", folder(name, daysAgo(100), 3), tombstoned, thirtyDays(), false,
         u"it holds 3 deliverables the run produced"_s},
        {"deleted exactly 30 days ago", folder(name), deletedAgo(30), thirtyDays(), false,
         u"deleted, 1 day of grace left"_s},
        {"deleted 12.2 days ago", folder(name), deletedAgo(12.2), thirtyDays(), false,
         u"deleted, 18 days of grace left"_s},
        {"deleted 28.5 days ago", folder(name), deletedAgo(28.5), thirtyDays(), false,
         u"deleted, 2 days of grace left"_s},
        {"a tombstone in the future", folder(name), deletedAgo(-3), thirtyDays(), false,
         u"deleted, 33 days of grace left"_s},
        {"written 10 days ago", folder(name, daysAgo(10)), tombstoned, thirtyDays(), false,
         u"modified recently, 20 days until it is idle enough"_s},
        {"written exactly 30 days ago", folder(name, daysAgo(30)), tombstoned, thirtyDays(), false,
         u"modified recently, 1 day until it is idle enough"_s},
        {"written 31 days ago", folder(name, daysAgo(31)), tombstoned, thirtyDays(), true,
         u"the session was deleted more than 30 days ago and nothing has written here since"_s},
        {"a one-day policy", folder(name, daysAgo(31)), tombstoned, Policy(true, Mode::tombstonedWorkspaces, 3600), true,
         u"the session was deleted more than 1 days ago and nothing has written here since"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Decision decision = decideOne(c.folder, c.facts, c.policy);
        EXPECT_EQ(decision.directory, c.folder.name);
        EXPECT_EQ(decision.sessionID, c.folder.sessionID());
        EXPECT_EQ(decision.byteSize, c.folder.byteSize);
        EXPECT_EQ(decision.outcome.isReclaim(), c.reclaimed);
        EXPECT_EQ(decision.outcome.explanation(), c.sentence);
    }
    // The reason records the evidence behind the removal: when the session was deleted, when the
    // folder was last written, and the policy's period in days.
    const Decision reclaimed = decideOne(folder(name, daysAgo(31)), tombstoned);
    EXPECT_EQ(reclaimed.outcome.reclaim, (ReclaimReason{daysAgo(40), daysAgo(31), 30}));
}

// The lower bound keeps a tiny, negative or NaN period from making fresh folders removable.
TEST(WorkspaceReclamation, PoliciesClampTheirTimeToLiveToADay)
{
    struct Case {
        double ttl;
        double clamped;
        int days;
    };
    // The stored period keeps its fraction, while ttlDays() rounds to the nearest day: 1.5 days
    // gives 2, and 2.4 days also gives 2. This differs from the remaining time in the sentences,
    // which rounds up.
    for (const Case& c : QList<Case>{{3600, kDay, 1},
                                     {1.5 * kDay, 1.5 * kDay, 2},
                                     {2.4 * kDay, 2.4 * kDay, 2},
                                     {-5, kDay, 1},
                                     {std::nan(""), kDay, 1},
                                     {45 * kDay, 45 * kDay, 45}}) {
        SCOPED_TRACE(c.ttl);
        const Policy policy(true, Mode::tombstonedWorkspaces, c.ttl);
        EXPECT_EQ(policy.ttl, c.clamped);
        EXPECT_EQ(policy.ttlDays(), c.days);
    }
    // Clamping happens on construction, so 10 and 20 seconds both become one day and the policies
    // compare equal.
    EXPECT_EQ(Policy(true, Mode::tombstonedWorkspaces, 10), Policy(true, Mode::tombstonedWorkspaces, 20));
    EXPECT_EQ(modeRawValue(Mode::tombstonedWorkspaces), u"tombstonedWorkspaces"_s);
}

// Decisions come out in name order whatever order the folders went in, and kept folders are
// reported beside reclaimed ones.
TEST(WorkspaceReclamation, APlanSortsItsFoldersAndReportsEveryDecision)
{
    const WorkSessionID gone = WorkSessionID::fromString(u"B0000000-0000-4000-8000-000000000001"_s).value();
    const WorkSessionID live = WorkSessionID::fromString(u"A0000000-0000-4000-8000-000000000002"_s).value();
    Facts facts;
    // The id starting with B goes in before the one starting with A, so the expected order can
    // come only from sorting. The sizes are picked for their text: 1536 * 1024 bytes is 1.5 MB,
    // and 13002342 / 1048576 is about 12.4.
    facts.directories = {folder(gone.description(), daysAgo(31), 0, 1536 * 1024),
                         folder(live.description(), daysAgo(31), 0, 13002342), folder(u"notes"_s, daysAgo(1), 0, 12)};
    facts.tombstones.insert(gone, daysAgo(40));
    facts.liveSessionIDs.insert(live);

    const Plan made = plan(facts, thirtyDays(), kNow);

    EXPECT_EQ(made.reportLines(),
              (QStringList{u"keep A0000000-0000-4000-8000-000000000002 \u00B7 12.4 MB \u00B7 the session still exists"_s,
                           u"reclaim B0000000-0000-4000-8000-000000000001 \u00B7 1.5 MB \u00B7 the session was deleted "
                           u"more than 30 days ago and nothing has written here since"_s,
                           u"keep notes \u00B7 12 bytes \u00B7 not a session directory"_s}));
    ASSERT_EQ(made.reclaims().size(), 1);
    EXPECT_EQ(made.reclaims().front().sessionID, gone);
    EXPECT_EQ(made.keeps().size(), 2);
    EXPECT_EQ(made.bytesToReclaim(), 1536 * 1024);
    EXPECT_FALSE(made.hasNothingToReclaim());

    // Without its tombstone the deleted session's folder has neither a live row nor a deletion
    // record. Unknown status means keep, so the same three folders now give three keeps and no
    // bytes to reclaim.
    facts.tombstones.clear();
    const Plan keepsOnly = plan(facts, thirtyDays(), kNow);
    EXPECT_TRUE(keepsOnly.reclaims().isEmpty());
    EXPECT_TRUE(keepsOnly.hasNothingToReclaim());
    EXPECT_EQ(keepsOnly.bytesToReclaim(), 0);
    EXPECT_EQ(keepsOnly.reportLines().size(), 3);
}

// These texts are compared exactly, so a change in rounding or plural form shows up here.
TEST(WorkspaceReclamation, SizesAndSummariesReadAsTheStatusLineShowsThem)
{
    constexpr qint64 kGiB = 1073741824;
    struct Case {
        qint64 bytes;
        QString text;
    };
    // The unit is chosen from the raw count before rounding, so one byte below a limit stays in
    // the smaller unit: 1048575 bytes reads "1024 KB", and the next byte makes it "1.0 MB". KB has
    // no decimals, MB and GB have one, and a negative count falls through to plain bytes.
    for (const Case& c : QList<Case>{{0, u"0 bytes"_s},
                                     {1, u"1 bytes"_s},
                                     {1023, u"1023 bytes"_s},
                                     {1024, u"1 KB"_s},
                                     {1048575, u"1024 KB"_s},
                                     {1048576, u"1.0 MB"_s},
                                     {1073741823, u"1024.0 MB"_s},
                                     {kGiB, u"1.0 GB"_s},
                                     {5 * kGiB, u"5.0 GB"_s},
                                     {-1, u"-1 bytes"_s}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatBytes(c.bytes), c.text);
    }
    // Days round up and never fall below one: a single second past a day already reads "2 days",
    // while zero and a negative span both read "1 day".
    for (const auto& [seconds, text] : QList<std::pair<double, QString>>{{0, u"1 day"_s},
                                                                          {kDay, u"1 day"_s},
                                                                          {kDay + 1, u"2 days"_s},
                                                                          {17.8 * kDay, u"18 days"_s},
                                                                          {-kDay, u"1 day"_s}}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(formatDays(seconds), text);
    }
    EXPECT_EQ((SweepResult{1, 2048, 0}).summary(), u"Reclaimed 1 workspace \u00B7 2 KB"_s);
    EXPECT_EQ((SweepResult{3, kGiB + kGiB / 2, 1}).summary(), u"Reclaimed 3 workspaces \u00B7 1.5 GB"_s);
    // With no workspace reclaimed there is no summary at all, even though the third value is 2;
    // that value does not appear in the other two texts either.
    EXPECT_EQ((SweepResult{0, 0, 2}).summary(), std::nullopt);
}

// --- The facts of real folders.

class WorkspaceReclaimerTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return root.filePath(relative); }

    // Creates the parent folders first, so a test can name a deep path directly. The ASSERT
    // returns from this helper only, not from the test that called it. The default content is 12
    // bytes long.
    void write(const QString& relative, const QByteArray& bytes = "twelve bytes")
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    // Sets an entry's own modification time (a link's, not its target's).
    void touch(const QString& relative, Date at)
    {
        // The pair holds the access time and the modification time. Fractions of a second are
        // dropped, so tests that compare dates exactly must use whole seconds.
        const timeval times[2] = {{static_cast<time_t>(at.unixSeconds()), 0}, {static_cast<time_t>(at.unixSeconds()), 0}};
        ASSERT_EQ(::lutimes(QFile::encodeName(path(relative)).constData(), times), 0);
    }

    QTemporaryDir root;
    // Holds the targets of planted links. It is a separate tree from root, so a walk or removal
    // that followed a link would show up as extra bytes or a lost file.
    QTemporaryDir outside;
};

// A missing parent gives an empty list rather than an error. Hidden folders, plain files and links
// to folders are all passed over, which leaves just "case".
TEST_F(WorkspaceReclaimerTest, OnlyPlainFoldersAtTheTopGiveRecords)
{
    EXPECT_TRUE(WorkspaceReclaimer::directoryFacts(path(u"missing"_s)).isEmpty());
    makeFolder(u"Workspaces/case"_s);
    makeFolder(u"Workspaces/.hidden"_s);
    write(u"Workspaces/notes.txt"_s);
    ASSERT_TRUE(QFile::link(outside.path(), path(u"Workspaces/linked"_s)));

    const QList<DirectoryFacts> found = WorkspaceReclaimer::directoryFacts(path(u"Workspaces"_s));

    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().name, u"case"_s);
    EXPECT_EQ(WorkspaceReclaimer::facts(path(u"Workspaces/linked"_s)), std::nullopt);
    EXPECT_EQ(WorkspaceReclaimer::facts(path(u"Workspaces/notes.txt"_s)), std::nullopt);
    // The flag is already set when the walk starts, so even the valid "case" folder must be absent
    // from the result.
    std::atomic_bool stop = true;
    EXPECT_TRUE(WorkspaceReclaimer::directoryFacts(path(u"Workspaces"_s), &stop).isEmpty())
        << "a stopped walk gives no half-measured folder";
}

// The newest write and the size decide whether and how a folder is reported for removal, so hidden
// files count towards both. Deliverables follow a narrower rule: visible files below outbox, at
// any depth tried here, but not links.
TEST_F(WorkspaceReclaimerTest, SizeNewestWriteAndDeliverablesCountWhatLiesInsideAndNothingALinkReaches)
{
    const Date old = Date::fromUnixSeconds(1'600'000'000);
    const Date newest = Date::fromUnixSeconds(1'700'000'000);
    write(u"case/work/a.txt"_s, QByteArray(100, 'a'));
    write(u"case/.git/objects/pack"_s, QByteArray(50, 'g'));
    write(u"case/outbox/report.md"_s, "r");
    write(u"case/outbox/slides.pdf"_s, "s");
    write(u"case/outbox/.DS_Store"_s, "h");
    write(u"case/outbox/more/chart.png"_s, "c");
    write(u"case/outbox/.hidden/kept.txt"_s, "k");
    write(u"elsewhere.bin"_s, QByteArray(4000, 'x'));
    QFile big(outside.filePath(u"big.bin"_s));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(9000, 'o'));
    // Closing writes out the buffered 9000 bytes, so following the folder link would really change
    // the measured size.
    big.close();
    ASSERT_TRUE(QFile::link(outside.path(), path(u"case/outbox/linked-folder"_s)));
    ASSERT_TRUE(QFile::link(path(u"elsewhere.bin"_s), path(u"case/work/linked-file"_s)));
    // Runs after all entries exist, because creating an entry updates its parent folder's
    // modification time. Any entry left out would carry the time of the test run, which is later
    // than both dates used here.
    for (const QString& entry : {u"case/work/a.txt"_s, u"case/.git/objects/pack"_s, u"case/outbox/report.md"_s,
                                 u"case/outbox/slides.pdf"_s, u"case/outbox/.DS_Store"_s, u"case/outbox/more/chart.png"_s,
                                 u"case/outbox/.hidden/kept.txt"_s, u"case/outbox/linked-folder"_s,
                                 u"case/work/linked-file"_s, u"case/work"_s, u"case/.git/objects"_s, u"case/.git"_s,
                                 u"case/outbox/more"_s, u"case/outbox/.hidden"_s, u"case/outbox"_s, u"case"_s})
        touch(entry, old);
    // A hidden file written after the folder itself changed sets the newest write.
    touch(u"case/.git/objects/pack"_s, newest);

    const std::optional<DirectoryFacts> facts = WorkspaceReclaimer::facts(path(u"case"_s));

    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->name, u"case"_s);
    // The 5 stands for the five one-byte files under outbox, hidden ones included. Neither the
    // 4000 and 9000 bytes behind the links nor the links' own sizes are added.
    EXPECT_EQ(facts->byteSize, 100 + 50 + 5);
    EXPECT_EQ(facts->modifiedAt, newest);
    // Counts report.md, slides.pdf and more/chart.png. The hidden file, the file inside a hidden
    // folder and the linked folder are left out.
    EXPECT_EQ(facts->deliverableCount, 3);
}

// An empty folder is known to be empty and takes its own modification time, whereas a folder that
// cannot be read must not pass for an old, empty one.
TEST_F(WorkspaceReclaimerTest, EmptyUnreadableAndOutboxlessFolders)
{
    makeFolder(u"empty"_s);
    const Date at = Date::fromUnixSeconds(1'650'000'000);
    touch(u"empty"_s, at);
    EXPECT_EQ(WorkspaceReclaimer::facts(path(u"empty"_s)), (DirectoryFacts{u"empty"_s, at, 0, 0}));

    // A folder that cannot be enumerated: a plain file stands in for it, as root reads every
    // folder whatever its mode.
    write(u"not-a-folder"_s);
    const WorkspaceReclaimer::SizeAndChange unwalked = WorkspaceReclaimer::sizeAndNewestChange(path(u"not-a-folder"_s));
    EXPECT_EQ(unwalked.byteSize, 0);
    // The distant future stands for "could not tell". The plan keeps a folder until its last write
    // is far enough in the past, so a failed walk can never look idle.
    EXPECT_EQ(unwalked.newestChange, Date::distantFuture());
    EXPECT_EQ(WorkspaceReclaimer::deliverableCount(path(u"empty"_s)), 0);
    // Root ignores the permission bits, so the locked folder below would be readable and the case
    // would prove nothing.
    if (::geteuid() == 0)
        return;
    write(u"locked/work/file"_s);
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"locked"_s)).constData(), 0), 0);
    const std::optional<DirectoryFacts> locked = WorkspaceReclaimer::facts(path(u"locked"_s));
    // The mode is restored before anything is asserted: a failing ASSERT returns at once, and the
    // temporary folder could not be cleaned up while this one stayed locked.
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"locked"_s)).constData(), 0700), 0);
    ASSERT_TRUE(locked);
    // There is a 12-byte file inside, so 0 means not measured; the modification date on the record
    // is what marks the size as unreliable.
    EXPECT_EQ(locked->byteSize, 0);
    EXPECT_EQ(locked->modifiedAt, Date::distantFuture());
}

// Removal deletes links as entries and does not descend into them. An empty optional means
// success, and a refusal gives back a value.
TEST_F(WorkspaceReclaimerTest, RemovalTakesAPlainFolderWithItsLinksButNothingTheyReach)
{
    write(u"Workspaces/case/work/deep/file"_s);
    write(u"Workspaces/case/.git/HEAD"_s);
    QFile kept(outside.filePath(u"kept.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // Covers both kinds of link at different depths inside the doomed folder, plus a link standing
    // where a workspace folder would be.
    ASSERT_TRUE(QFile::link(outside.path(), path(u"Workspaces/case/work/outside-folder"_s)));
    ASSERT_TRUE(QFile::link(outside.filePath(u"kept.txt"_s), path(u"Workspaces/case/outside-file"_s)));
    ASSERT_TRUE(QFile::link(outside.path(), path(u"Workspaces/linked"_s)));
    const QString workspaces = path(u"Workspaces"_s);

    EXPECT_EQ(WorkspaceReclaimer::removeWorkspace(workspaces, u"case"_s), std::nullopt);

    EXPECT_FALSE(QFileInfo::exists(path(u"Workspaces/case"_s)));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(u"kept.txt"_s)));
    // The name must be that of a real folder directly inside Workspaces. Joined to the path, "."
    // would mean Workspaces itself, ".." its parent, and "../Workspaces" would lead back to it, so
    // accepting one of them could delete far more than a single workspace.
    for (const QString& refused : {u"linked"_s, u".."_s, u"."_s, u""_s, u"../Workspaces"_s, u"missing"_s}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_NE(WorkspaceReclaimer::removeWorkspace(workspaces, refused), std::nullopt);
    }
    // A refusal leaves things as they were: the link is still there, and so are its target and the
    // Workspaces folder.
    EXPECT_TRUE(QFileInfo(path(u"Workspaces/linked"_s)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(u"kept.txt"_s)));
    EXPECT_TRUE(QFileInfo::exists(workspaces));
}

} // namespace
} // namespace quillmar::sessions::tests
