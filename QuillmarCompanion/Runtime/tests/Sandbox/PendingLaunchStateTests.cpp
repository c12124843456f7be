// The pending state a sandboxed spawn leaves in the launch notes and the worker's first prompt:
// the inbox and outbox folders behind the mounts, the notes written only under their
// conditions, the input-files note, the job notebook read and shortened through the box's
// work folder (a link there never followed), and a squad lead's briefing over a recording
// catalog and crew owner.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Sandbox/PendingLaunchState.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

#include "QuillmarCore/Sessions/SessionNotepad.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Jobs/JobContract.h"
#include "models/Workers/Worker.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSquads.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
namespace notepad = sessions::SessionNotepad;

// Measures a bound of two and briefs the lead with what it was given; the bounds asked for
// are noted.
class BriefingSquads final : public RecordingSquads {
public:
    // The fixed bound of two is what makes every briefing expected in this file read "bound=2". A
    // changed value here has to be changed in those texts too.
    BriefingSquads() { capacity = SquadCapacityRecord{.bound = 2, .explanation = u"two at once"_s}; }
    // Spells its arguments into the returned text, so one string comparison on the worker's prompt
    // shows which leader, job, bound and mode were passed. A measurement without a bound would
    // print as -1, which keeps it distinct from the bound of two set above.
    std::optional<QString> leadBriefing(const Squad& squad, const QString& job, SquadLeadMode mode,
                                        const SquadCapacityRecord& measured) const override
    {
        return u"BRIEF " + squad.leader.name + u" job=[" + job + u"] bound="
               + QString::number(measured.bound.value_or(-1))
               + (mode == SquadLeadMode::sharedFolder ? u" shared"_s : u" isolated"_s);
    }
};

// Runs the recording step against a real LaunchService, with doubles for the catalog and the
// squads. Tests call record() and then read what was left in the launch service's notes.
class PendingLaunchState : public ::testing::Test {
protected:
    // The table tests call this again for each case. That replaces the launch service, and with it
    // the notes of the case before, while the catalog, the squads and the workspace counter carry
    // on.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath(u"defaults.ini"_s));
        launch = std::make_unique<LaunchService>(LaunchService::Deps{.basics = {clock, *defaults}});
        JobContract crewed;
        crewed.id = u"crew@1"_s;
        // This contract names a lead, so it is the one that leads to a briefing. The role's title
        // "Lead" is the name that turns up in the expected "BRIEF Lead".
        crewed.squad = Squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans the work."_s));
        catalog->contracts.insert(crewed.id, crewed);
        // The same kind of contract with its squad left unset, for the path where the contract is
        // found but no briefing is due.
        JobContract solo;
        solo.id = u"solo@1"_s;
        catalog->contracts.insert(solo.id, solo);
    }

    // Hands the step the fixture's own launch service, catalog and squads. The tests read the
    // notes straight after this returns, so the step has to have run to its end here.
    void record(PendingLaunchInput input)
    {
        runWithin(recordPendingLaunchState({.launch = launch.get(), .catalog = catalog, .squads = squads},
                                           std::move(input)));
    }

    // A leased workspace whose work folder exists.
    workspaces::SessionWorkspace workspace()
    {
        // The counter rises before it is used, so the first folder is workspace-1 and the next
        // workspace-2. Each call therefore starts without a notebook left by an earlier case.
        workspaces::SessionWorkspace leased;
        leased.root = folder.filePath(u"workspace-"_s + QString::number(++workspaces));
        // A gtest ASSERT cannot stand in a function that returns a value, so a failed mkpath is
        // reported here and the test runs on.
        EXPECT_TRUE(QDir().mkpath(leased.workFolder()));
        return leased;
    }

    // Takes the first prompt recorded for the name.
    std::optional<QString> prompt(const QString& name)
    {
        return launch->registrationNotes().prompt.take(name);
    }

    // Declared first and so destroyed last: the folder is removed with its contents after the
    // services that keep files in it are gone.
    QTemporaryDir folder;
    // Not reset by SetUp(), so the cases of one test do not share a work folder.
    int workspaces = 0;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    // Declared after the clock and the defaults it is built over, so it is destroyed before them.
    std::unique_ptr<LaunchService> launch;
    // Kept across repeated SetUp() calls, so its contractsAsked list grows over a whole test.
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    // Kept across repeated SetUp() calls as well. A test that compares capacityAsks per case has
    // to clear the list itself.
    std::shared_ptr<BriefingSquads> squads = std::make_shared<BriefingSquads>();
};

const QString kWorker = u"box-1"_s;

// The fallback text makes a file that cannot be opened differ from an empty one. Without it, the
// empty notebook case would also pass if the file had vanished.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST_F(PendingLaunchState, FirstPromptIsComposedFromThePromptAndTheInputFilesNote)
{
    // Written out in full rather than built with inputFilesNote(), so a change of wording, folder
    // or name separator in the composed prompt fails here.
    const QString note = u"Your input files are in /app/inbox/ (a.pdf, b.txt). Write your deliverables to "
                         u"/app/outbox/. Both are outside your working directory \u2014 use the absolute paths."_s;
    // The prompt and the note are joined by a blank line and the prompt is not trimmed first. For
    // "\n Go \n" the prompt's own last newline and the two of the join give three in a row before
    // the note, while the intent kept beside it is just "Go".
    const struct {
        const char* label;
        std::optional<QString> prompt;
        QStringList staged;
        std::optional<QString> firstPrompt;
        std::optional<QString> intent;
    } cases[] = {
        {"prompt and two staged names", u"Sort these."_s, {u"a.pdf"_s, u"b.txt"_s}, u"Sort these.\n\n"_s + note,
         u"Sort these."_s},
        {"no prompt and one staged name", std::nullopt, {u"a.pdf"_s},
         u"Your input files are in /app/inbox/ (a.pdf). Write your deliverables to /app/outbox/. Both are outside "
         u"your working directory \u2014 use the absolute paths."_s,
         std::nullopt},
        {"a prompt of spaces: kept in the prompt, no intent", u"   "_s, {}, u"   "_s, std::nullopt},
        {"an untrimmed prompt with a name: the prompt untrimmed, the intent trimmed", u"\n Go \n"_s, {u"a.pdf"_s,
         u"b.txt"_s}, u"\n Go \n\n\n"_s + note, u"Go"_s},
        {"nothing at all", std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases use the same worker name, so without a new launch service an intent from the
        // first case would still be there for "no prompt".
        SetUp();
        record({.name = kWorker, .launchPrompt = c.prompt, .stagedNames = c.staged});
        EXPECT_EQ(launch->registrationNotes().prompt.take(kWorker), c.firstPrompt);
        // The maps ending in ByName are keyed by the slug of the worker name, while the
        // registration notes are asked with the name itself.
        EXPECT_EQ(launch->pendingIntentByName().contains(Worker::nameSlug(kWorker)), c.intent.has_value());
        if (c.intent) {
            EXPECT_EQ(launch->pendingIntentByName().value(Worker::nameSlug(kWorker)), *c.intent);
        }
        // value() gives an empty list for a missing key, so for the cases without staged names
        // this holds whether an empty list or nothing was recorded.
        EXPECT_EQ(launch->pendingInboxNamesByName().value(Worker::nameSlug(kWorker)), c.staged);
    }
}

TEST_F(PendingLaunchState, NotesAreWrittenOnlyUnderTheirConditions)
{
    // A second spawn of the name finds the earlier notes untouched where it writes nothing.
    launch->setPendingOutbox(kWorker, u"/earlier/outbox"_s);
    // Planted so that the check at the end can tell "not written" from "written with the worker's
    // own name".
    launch->registrationNotes().displayName.set(kWorker, u"Earlier"_s);
    LaunchIntent intent;
    intent.solutionID = u"sol"_s;
    // No mount here ends at /app/outbox, so the outbox planted above has to survive. The third
    // mount does name a host folder for the inbox, but it is not used as a fallback for the first
    // one.
    record({.name = kWorker,
            .readWriteMounts = {u":/app/inbox"_s, u"/host/work:/app/work"_s, u"/host/in:/app/inbox"_s},
            .solutionID = u""_s,
            .spawnMetadata = {{u"k"_s, u"v"_s}},
            .launchIntent = intent,
            .displayName = kWorker,
            .runtime = u"claude-code"_s});
    // The first mount at /app/inbox has no host part: nothing is recorded for the inbox.
    EXPECT_FALSE(launch->pendingInboxByName().contains(Worker::nameSlug(kWorker)));
    EXPECT_EQ(launch->pendingOutboxByName().value(Worker::nameSlug(kWorker)), u"/earlier/outbox"_s);
    EXPECT_EQ(launch->registrationNotes().solution.take(kWorker), u""_s);
    EXPECT_EQ(launch->registrationNotes().spawnMetadata.take(kWorker), (StringMap{{u"k"_s, u"v"_s}}));
    EXPECT_EQ(launch->takeLaunchHint(kWorker), intent);
    EXPECT_EQ(launch->registrationNotes().runtime.take(kWorker), u"claude-code"_s);
    // The display name equal to the worker name is not recorded.
    EXPECT_EQ(launch->registrationNotes().displayName.take(kWorker), u"Earlier"_s);

    // The counterpart: both folders are mounted and the display name differs from the worker name,
    // so all three are recorded. The fields left out must leave no entry at all, which is why
    // contains() is asked below.
    record({.name = u"box-2"_s,
            .readWriteMounts = {u"/host/in:/app/inbox"_s, u"/host/out:/app/outbox"_s},
            .displayName = u"Reports"_s});
    EXPECT_EQ(launch->pendingInboxByName().value(Worker::nameSlug(u"box-2"_s)), u"/host/in"_s);
    EXPECT_EQ(launch->pendingOutboxByName().value(Worker::nameSlug(u"box-2"_s)), u"/host/out"_s);
    EXPECT_FALSE(launch->registrationNotes().solution.contains(u"box-2"_s));
    EXPECT_FALSE(launch->registrationNotes().spawnMetadata.contains(u"box-2"_s));
    EXPECT_FALSE(launch->registrationNotes().runtime.contains(u"box-2"_s));
    EXPECT_EQ(launch->registrationNotes().displayName.take(u"box-2"_s), u"Reports"_s);
}

TEST_F(PendingLaunchState, TheMountRuleTakesTheFirstReadWriteMountOfThePath)
{
    // The path inside the box has to match whole. "/a" is mounted on a folder below the outbox and
    // is passed over, "/b" is the first exact match, and "/c" comes too late.
    EXPECT_EQ(mountHostFolder({u"/a:/app/outbox/x"_s, u"/b:/app/outbox"_s, u"/c:/app/outbox"_s}, kBoxOutboxPath),
              u"/b"_s);
    EXPECT_EQ(mountHostFolder({u"/a:/app/outboxes"_s}, kBoxOutboxPath), std::nullopt);
    // The host part may hold a colon itself: what stands before ":/app/inbox" is returned whole,
    // here "/a:b".
    EXPECT_EQ(mountHostFolder({u"/a:b:/app/inbox"_s}, kBoxInboxPath), u"/a:b"_s);
    // The read-only mounts are no input of the step, so a read-only outbox is never recorded.
    record({.name = kWorker, .readWriteMounts = {u"/host/in:/app/inbox"_s}});
    EXPECT_FALSE(launch->pendingOutboxByName().contains(Worker::nameSlug(kWorker)));
}

TEST_F(PendingLaunchState, TheNotebookGivesItsInstructionAndIsShortenedInTheWorkFolder)
{
    // Both instructions name the notebook by its path inside the box, since the worker reading
    // them does not see the host's work folder.
    const QString first = notepad::firstRunInstruction(u"/app/work/NOTEPAD.md"_s);
    const QString returning = notepad::returningRunInstruction(u"/app/work/NOTEPAD.md"_s);
    QString longNotebook;
    for (int line = 0; line < 1000; ++line)
        longNotebook += u"line " + QString::number(line).rightJustified(3, u'0') + u'\n';
    ASSERT_EQ(longNotebook.size(), 9000);
    const QByteArray longBytes = longNotebook.toUtf8();
    // The instruction tells whether the notebook counted as having content. Missing, empty, blank
    // and undecodable ones all get the first-run text, and those that exist must keep their bytes
    // unchanged. The expected shortened text comes from trimmedToLimit itself, so that case checks
    // the limit and the writing back, not how the trimming picks its text.
    const struct {
        const char* label;
        std::optional<QByteArray> notebook;
        QString instruction;
        std::optional<QByteArray> after;
    } cases[] = {
        {"no notebook", std::nullopt, first, std::nullopt},
        {"an empty notebook is left alone", QByteArray(), first, QByteArray()},
        {"a blank notebook is left alone", QByteArray(" \n\t\n"), first, QByteArray(" \n\t\n")},
        {"a notebook that is no UTF-8", QByteArray("\xff\xfe notes"), first, QByteArray("\xff\xfe notes")},
        {"a short notebook", QByteArray("Tried the CSV path.\n"), returning, QByteArray("Tried the CSV path.\n")},
        {"a 9000-character notebook is shortened", longBytes, returning,
         notepad::trimmedToLimit(longNotebook, 8000).value_or(QString()).toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        const workspaces::SessionWorkspace leased = workspace();
        const QString path = leased.workFolder() + u"/NOTEPAD.md";
        if (c.notebook) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.notebook);
        }
        record({.name = kWorker, .launchPrompt = u"Do the job."_s, .workspace = leased});
        EXPECT_EQ(prompt(kWorker), u"Do the job.\n\n"_s + c.instruction);
        if (c.after) {
            EXPECT_EQ(readAll(path), *c.after);
        } else {
            // Recording the spawn must not create a notebook where there was none.
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
}

TEST_F(PendingLaunchState, ALinkPlantedAtTheNotebookOrTheWorkFolderIsNeverFollowed)
{
    // About 14,000 characters, well over the 8000 limit. If a link were followed, the target would
    // be shortened and the byte comparisons at the end would show it.
    QString longNotebook;
    for (int line = 0; line < 900; ++line)
        longNotebook += u"secret line " + QString::number(line) + u'\n';
    const QString target = folder.filePath(u"users-file.md"_s);
    {
        // The inner block closes the file, so its content is on disk before it is linked and
        // copied below.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(longNotebook.toUtf8());
    }
    const QString first = notepad::firstRunInstruction(u"/app/work/NOTEPAD.md"_s);

    const workspaces::SessionWorkspace linkedFile = workspace();
    ASSERT_TRUE(QFile::link(target, linkedFile.workFolder() + u"/NOTEPAD.md"));
    record({.name = kWorker, .workspace = linkedFile});
    // A link counts as no notebook: the worker gets the first-run text. With no launch prompt
    // given, the instruction stands alone without a leading blank line.
    EXPECT_EQ(prompt(kWorker), first);

    // The whole work folder swapped for a link to a folder holding a long notebook.
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::copy(target, elsewhere + u"/NOTEPAD.md"));
    // Built by hand because workspace() would create a real work folder, and the link has to take
    // that very place.
    workspaces::SessionWorkspace linkedFolder;
    linkedFolder.root = folder.filePath(u"other-workspace"_s);
    ASSERT_TRUE(QDir().mkpath(linkedFolder.root));
    ASSERT_TRUE(QFile::link(elsewhere, linkedFolder.workFolder()));
    record({.name = u"box-2"_s, .workspace = linkedFolder});
    EXPECT_EQ(prompt(u"box-2"_s), first);

    EXPECT_EQ(readAll(target), longNotebook.toUtf8());
    EXPECT_EQ(readAll(elsewhere + u"/NOTEPAD.md"), longNotebook.toUtf8());
}

TEST_F(PendingLaunchState, ASquadContractOpensWithTheLeadsBriefingAndPassesTheRequestedConcurrency)
{
    // A sign is accepted and a negative number is passed on as it is. Text that is not wholly a
    // number, such as "3 " with its space, or one too large, such as the twenty nines, is treated
    // like a missing entry and does not fail the spawn.
    const struct {
        const char* label;
        std::optional<QString> concurrency;
        QString requested;
    } cases[] = {
        {"3", u"3"_s, u"3"_s},
        {"+3", u"+3"_s, u"3"_s},
        {"-2", u"-2"_s, u"-2"_s},
        {"three", u"three"_s, u"none"_s},
        {"3 and a space", u"3 "_s, u"none"_s},
        {"an overflow", u"99999999999999999999"_s, u"none"_s},
        {"no entry", std::nullopt, u"none"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // The squads outlive SetUp(), so the asks of the previous case would otherwise be counted
        // in this one.
        squads->capacityAsks.clear();
        LaunchIntent intent;
        intent.contractID = u"crew@1"_s;
        if (c.concurrency)
            intent.spawnMetadata.insert(u"squadConcurrency"_s, *c.concurrency);
        record({.name = kWorker,
                .launchIntent = intent,
                .launchPrompt = u"  Ship the release.  "_s,
                .sessionID = WorkSessionID::random()});
        // Comparing the whole list also proves that the capacity is measured once per spawn.
        EXPECT_EQ(squads->capacityAsks, QStringList{u"squadCapacity lead session "_s + c.requested});
        // The goal stands in the briefing's job and again after the separator.
        EXPECT_EQ(prompt(kWorker), u"BRIEF Lead job=[Ship the release.] bound=2 shared\n\n---\n\nShip the release."_s);
    }
}

TEST_F(PendingLaunchState, AContractWithoutASquadOrUnknownLeavesThePromptAsComposed)
{
    // The two ways to have no squad: a contract found without one, and an id the catalog does not
    // hold. Neither may reach the capacity measurement.
    for (const QString& contract : {u"solo@1"_s, u"missing@1"_s}) {
        SCOPED_TRACE(contract.toStdString());
        squads->capacityAsks.clear();
        LaunchIntent intent;
        intent.contractID = contract;
        record({.name = kWorker, .launchIntent = intent, .launchPrompt = u"Go."_s, .stagedNames = {u"a.pdf"_s}});
        EXPECT_EQ(prompt(kWorker), u"Go.\n\n"_s + inputFilesNote({u"a.pdf"_s}));
        EXPECT_TRUE(squads->capacityAsks.isEmpty());
    }
    // The list is not cleared in the loop, so it shows one lookup per spawn, in order, including
    // the one for the unknown id.
    EXPECT_EQ(catalog->contractsAsked, (QStringList{u"solo@1"_s, u"missing@1"_s}));

    // A squad without a goal: the briefing alone, no separator.
    LaunchIntent intent;
    intent.contractID = u"crew@1"_s;
    record({.name = kWorker, .launchIntent = intent});
    EXPECT_EQ(prompt(kWorker), u"BRIEF Lead job=[] bound=2 shared"_s);
}

TEST_F(PendingLaunchState, WithoutACrewOwnerTheSquadPromptStaysTheSpawnsOwn)
{
    LaunchIntent intent;
    intent.contractID = u"crew@1"_s;
    // Calls the step directly because record() passes the briefing double. With the plain recorder
    // the prompt must come out with neither a briefing nor the "---" separator.
    runWithin(recordPendingLaunchState(
        {.launch = launch.get(), .catalog = catalog, .squads = std::make_shared<RecordingSquads>()},
        {.name = kWorker, .launchIntent = intent, .launchPrompt = u"Ship it."_s}));
    EXPECT_EQ(prompt(kWorker), u"Ship it."_s);
}

} // namespace
} // namespace quillmar::runtime::tests
