// A case's tracker sync as the composed runtime runs it (the session service's explicit sync)
// over its real session store, a keychain value of the test's own and a scripted GitHub issue
// client: which token is used, how each repository is asked, the rate-limit block, the note on
// the plan root and the changes applied.

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IIssueSync.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Tasks/TrackerSync.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Runs the tracker sync through a composed runtime and checks three results: the requests that
// reach the scripted client, the sentence returned, and the error text on the plan's root task.
// The fixture composes the runtime around a vault and a client it keeps hold of, then creates a
// session and a root; tests hang tracked tasks under that root and call syncNow(). No sentence
// means there was no problem to report. A sentence is also expected on the root behind this
// prefix, unless another error text already stands there. Time moves only when the fixture's clock
// is advanced.
const QString kPrefix = TrackerSync::kNotePrefix;

// Answers each repository as scripted and records every request, with the token it carried.
class ScriptedIssues final : public IIssueSync {
public:
    void useTokenFingerprint(const QString& fingerprint) override
    {
        // Counts changes, not calls. The stored fingerprint starts empty, so the first non-empty
        // one counts as a change too.
        if (fingerprint != m_fingerprint)
            ++cacheResets;
        m_fingerprint = fingerprint;
    }
    std::optional<Date> blockedUntil() const override { return blocked; }
    void clearBlock() override { blocked.reset(); }
    QCoro::Task<IssueFetch> fetchIssues(QString repository, QList<qint64> numbers, QString token) override
    {
        QStringList shown;
        for (const qint64 number : numbers)
            shown.append(QString::number(number));
        calls.append(u"fetch " + repository + u' ' + shown.join(u','));
        tokens.append(token);
        // A repository with no scripted answer replies "not modified" without a failure, which the
        // sync takes as success. Tests therefore script just the repositories whose answer
        // matters.
        co_return answers.value(repository, IssueFetch{.issues = {}, .failure = std::nullopt, .notModified = true});
    }
    QCoro::Task<IssueFetch> listIssues(QString repository, QSet<qint64> wanted, std::optional<Date> since,
                                       QString token) override
    {
        // Records how many issues are wanted, not which ones, and "-" when no date is given, as in
        // "list acme/large 9 since -".
        calls.append(u"list " + repository + u' ' + QString::number(wanted.size()) + u" since "
                     + (since ? QString::number(since->unixSeconds()) : u"-"_s));
        tokens.append(token);
        co_return answers.value(repository, IssueFetch{.issues = {}, .failure = std::nullopt, .notModified = true});
    }

    QHash<QString, IssueFetch> answers;
    std::optional<Date> blocked;
    QStringList calls;
    QStringList tokens;
    int cacheResets = 0;

private:
    QString m_fingerprint;
};

// The vault and the client are shared pointers held both here and in the environment, so a test
// can script and inspect them after the runtime has been composed.
struct TrackerSyncFixture : ::testing::Test, HubFixture {
    void SetUp() override
    {
        Environment environment = hubEnvironment();
        environment.credentialVault = vault;
        environment.issueSync = issues;
        runtime = composeRuntime(std::move(environment));
        openStores();
        // Takes the sync from the session service's own port, so that changes to its ports and
        // reads of its records concern the object syncNow() runs. The cast is checked before the
        // pointer is used.
        auto* composed = dynamic_cast<TrackerSync*>(&runtime->sessionService().ports().tracker.get());
        ASSERT_NE(composed, nullptr);
        sync = composed;
        // Read through the fixture at each call, so a test can change environmentToken between two
        // syncs.
        sync->ports().environmentToken = [this] { return environmentToken; };
        storeToken(u"ghp_keychain"_s);
        // The session has to exist before the root, because addTask() files each task under it.
        session = sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID::random(), std::nullopt, {},
                                            clock.now())
                      .id;
        root = addTask(u"Plan"_s, std::nullopt, std::nullopt);
    }
    // The keychain's token as stored, an empty one too; none: no token there.
    void storeToken(const std::optional<QString>& token)
    {
        // No value and an empty value are different cases here: the first removes the item, the
        // second stores an empty string under the name.
        if (token)
            vault->keys.insert(TrackerSync::kTokenName, *token);
        else
            vault->keys.remove(TrackerSync::kTokenName);
    }
    WorkTaskID addTask(const QString& name, std::optional<QString> trackerRef, std::optional<WorkTaskID> parent)
    {
        std::optional<StringMap> metadata;
        if (trackerRef)
            metadata = StringMap{{u"trackerRef"_s, *trackerRef}};
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(sessions->createTask(id, session, parent, name, std::nullopt, {}, std::nullopt, WorkTaskStatus::queued,
                                         std::nullopt, std::nullopt, metadata, clock.now()));
        // Gives each task a later creation time than the one before it.
        clock.advanceSeconds(1);
        return id;
    }
    // Adds a child of the plan root with the reference in its metadata. The root has no reference
    // of its own; it is where the note goes.
    WorkTaskID track(const QString& ref, const QString& name = u"Step"_s) { return addTask(name, ref, root); }
    std::optional<QString> syncNow() { return runWithin(runtime->sessionService().syncTracker(session)); }
    // The note lives in the root's error field, the same field that holds a real failure of that
    // task. The root must exist, as the lookup is dereferenced unchecked.
    std::optional<QString> rootNote() const { return sessions->task(root)->error; }
    // An attempt is recorded by the session service, a completed sync by TrackerSync in
    // lastTrackerSync(). The two differ: a missing token leaves no attempt, and a failing
    // repository leaves no completion.
    bool attempted() const { return runtime->sessionService().lastTrackerAttempt().contains(session); }
    static tasks::TrackerIssue issue(const QString& ref, const QString& title)
    {
        return {.ref = ref, .title = title, .isClosed = false, .stateReason = std::nullopt};
    }

    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
    std::shared_ptr<ScriptedIssues> issues = std::make_shared<ScriptedIssues>();
    TrackerSync* sync = nullptr;
    QString environmentToken;
    WorkSessionID session;
    WorkTaskID root;
};

TEST_F(TrackerSyncFixture, ACaseWithoutTrackedTasksAsksNothingAndNotesNothing)
{
    EXPECT_EQ(syncNow(), std::nullopt);
    EXPECT_TRUE(issues->calls.isEmpty());
    // Without tracked tasks the sync ends before it even asks for the token.
    EXPECT_TRUE(vault->secretsAsked.isEmpty());
    EXPECT_EQ(rootNote(), std::nullopt);
    EXPECT_FALSE(attempted());
}

TEST_F(TrackerSyncFixture, TheKeychainTokenComesFirstThenTheEnvironmentsAndWithoutEitherANote)
{
    track(u"acme/app#1"_s);
    const struct {
        const char* name;
        std::optional<QString> keychain;
        QString environment;
        std::optional<QString> used;
    } cases[] = {
        {"the keychain's", u"ghp_keychain"_s, u"ghp_env"_s, u"ghp_keychain"_s},
        {"only the environment's", std::nullopt, u"ghp_env"_s, u"ghp_env"_s},
        {"an empty keychain value", u""_s, u"ghp_env"_s, u"ghp_env"_s},
        {"none at all", u""_s, u""_s, std::nullopt},
    };
    // The cases share one runtime and their order matters for the reset count below: the keychain
    // token is the first change, the environment's the second, the third case uses that same token
    // again, and the last adds no change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeToken(c.keychain);
        environmentToken = c.environment;
        issues->tokens.clear();
        const std::optional<QString> sentence = syncNow();
        if (c.used) {
            EXPECT_EQ(sentence, std::nullopt);
            // Comparing the whole list also proves that a single request was made.
            EXPECT_EQ(issues->tokens, QStringList{*c.used});
            EXPECT_EQ(rootNote(), std::nullopt);
        } else {
            EXPECT_EQ(sentence, TrackerSync::kNoToken);
            EXPECT_TRUE(issues->tokens.isEmpty());
            EXPECT_EQ(rootNote(), kPrefix + TrackerSync::kNoToken);
        }
    }
    // A second token empties the client's cache once; the token is never in the note.
    EXPECT_EQ(issues->cacheResets, 2);
    EXPECT_FALSE(rootNote()->contains(u"ghp_"_s));
}

TEST_F(TrackerSyncFixture, NoTokenRecordsNoAttemptSoTheDueSyncTriesAgain)
{
    track(u"acme/app#1"_s);
    storeToken(std::nullopt);
    EXPECT_EQ(syncNow(), TrackerSync::kNoToken);
    EXPECT_FALSE(attempted());
    storeToken(u"ghp_keychain"_s);
    // The clock has not moved since the explicit sync, so this one is due only because the first
    // left no attempt behind.
    runWithin(runtime->sessionService().syncTrackerIfDue(session, clock.now()));
    EXPECT_EQ(issues->calls, QStringList{u"fetch acme/app 1"_s});
    EXPECT_EQ(rootNote(), std::nullopt) << "the success clears the earlier note";
    EXPECT_TRUE(attempted());
}

TEST_F(TrackerSyncFixture, TheTaskActionsSyncIsTheSameSync)
{
    track(u"acme/app#3"_s);
    // Goes in through the capability host's tasks port instead of the session service. The same
    // request and the same recorded attempt show that both ways lead to one sync.
    runWithin(runtime->capabilityHost()->ports().tasks->syncTracker(session));
    EXPECT_EQ(issues->calls, QStringList{u"fetch acme/app 3"_s});
    EXPECT_TRUE(attempted());
}

TEST_F(TrackerSyncFixture, EightIssuesAreFetchedOneByOneAndNineAreListedSinceTheLastCompleteSync)
{
    // Eight is the largest number of issues in one repository that is still fetched by number; the
    // ninth switches that repository to listing.
    for (int number = 1; number <= 8; ++number)
        track(u"acme/small#"_s + QString::number(number));
    // Full issue addresses come out as the same owner/name form as the short references, here
    // acme/large.
    for (int number = 1; number <= 9; ++number)
        track(u"https://github.com/acme/large/issues/"_s + QString::number(number));
    EXPECT_EQ(syncNow(), std::nullopt);
    // Taken before the second sync, which must list since this completion and then records a later
    // one.
    const double completed = sync->lastTrackerSync().value(session).unixSeconds();
    clock.advanceSeconds(30);
    EXPECT_EQ(syncNow(), std::nullopt);
    // The first list has no date because nothing has completed yet. Fetches by number carry no
    // date in either round, and acme/large is asked first although its tasks were added last.
    EXPECT_EQ(issues->calls, (QStringList{u"list acme/large 9 since -"_s, u"fetch acme/small 1,2,3,4,5,6,7,8"_s,
                                          u"list acme/large 9 since "_s + QString::number(completed),
                                          u"fetch acme/small 1,2,3,4,5,6,7,8"_s}));
}

TEST_F(TrackerSyncFixture, ABlockReportsItsSecondsForEveryRepositoryAndAPassedOneIsCleared)
{
    track(u"acme/a#1"_s);
    track(u"acme/b#2"_s);
    // The wait is rounded up to whole seconds: 0.2 seconds left is reported as 1s, while an even
    // 3.0 stays 3s.
    issues->blocked = clock.now().addingSeconds(0.2);
    const QString blocked = u"GitHub rate limit reached \u2014 retrying in 1s."_s;
    // Two repositories are tracked, yet the block is reported in one sentence, not once for each.
    EXPECT_EQ(syncNow(), blocked);
    EXPECT_TRUE(issues->calls.isEmpty());
    EXPECT_EQ(rootNote(), kPrefix + blocked);
    EXPECT_FALSE(sync->lastTrackerSync().contains(session));

    // Half a second takes the clock past the 0.2-second block. The sync itself then has to call
    // clearBlock(), as nothing else here resets the value.
    clock.advanceSeconds(0.5);
    EXPECT_EQ(syncNow(), std::nullopt);
    EXPECT_EQ(issues->blocked, std::nullopt);
    EXPECT_EQ(issues->calls, (QStringList{u"fetch acme/a 1"_s, u"fetch acme/b 2"_s}));
    EXPECT_EQ(rootNote(), std::nullopt);
    EXPECT_EQ(TrackerSync::blockedSentence(3.0), u"GitHub rate limit reached \u2014 retrying in 3s."_s);
}

TEST_F(TrackerSyncFixture, OneFailingRepositoryIsNotedWhileTheOthersChangesApply)
{
    const WorkTaskID renamed = track(u"acme/good#4"_s, u"Old name"_s);
    track(u"acme/bad#5"_s);
    // The spaces around the title are there to be trimmed: the task ends up named "New name".
    issues->answers.insert(u"acme/good"_s, IssueFetch{.issues = {issue(u"acme/good#4"_s, u"  New name "_s)},
                                                     .failure = std::nullopt, .notModified = false});
    const QString failure = u"GitHub returned 500."_s;
    issues->answers.insert(u"acme/bad"_s,
                           IssueFetch{.issues = {issue(u"acme/bad#5"_s, u"dropped"_s)}, .failure = failure, .notModified = false});
    // One failure decides the returned sentence and withholds the completion record, but it
    // doesn't hold back the rename from the other repository.
    EXPECT_EQ(syncNow(), failure);
    EXPECT_EQ(sessions->task(renamed)->name, u"New name"_s);
    EXPECT_EQ(rootNote(), kPrefix + failure);
    EXPECT_FALSE(sync->lastTrackerSync().contains(session));

    // The same failure again: the note stays as it is and nothing is sent when nothing changed.
    const qsizetype snapshots = broadcaster->snapshots.size();
    // Kept from before the clock advances, so rewriting even an identical note would show as a
    // later time. The good repository repeats a title the task already has, so it brings no change
    // either.
    const Date noted = sessions->task(root)->updatedAt;
    clock.advanceSeconds(5);
    EXPECT_EQ(syncNow(), failure);
    EXPECT_EQ(sessions->task(root)->updatedAt, noted);
    EXPECT_EQ(broadcaster->snapshots.size(), snapshots);
}

TEST_F(TrackerSyncFixture, AnErrorTextThatIsNotTheSyncsIsNeverOverwrittenNorCleared)
{
    track(u"acme/app#1"_s);
    // This text lacks the note prefix, which marks an error text as the sync's own to replace or
    // clear.
    const QString crash = u"The worker stopped: exit 139"_s;
    (void)sessions->setTaskStatus(root, WorkTaskStatus::failed, crash, clock.now());
    issues->answers.insert(u"acme/app"_s, IssueFetch{.issues = {}, .failure = u"No response from GitHub."_s, .notModified = false});
    EXPECT_EQ(syncNow(), u"No response from GitHub."_s);
    EXPECT_EQ(rootNote(), crash);
    // Back to the default answer, so this sync succeeds. It is the case in which a note of the
    // sync's own would have been cleared.
    issues->answers.clear();
    EXPECT_EQ(syncNow(), std::nullopt);
    EXPECT_EQ(rootNote(), crash);
    EXPECT_EQ(sessions->task(root)->status, WorkTaskStatus::failed);
}

TEST_F(TrackerSyncFixture, UnparsableReferencesClearAnOldNoteAndCountAsAComplete)
{
    track(u"not a reference"_s);
    // Zero is not accepted as an issue number, so this reference is dropped like the malformed one
    // above, and no repository is left to ask.
    track(u"acme/app#0"_s);
    (void)sessions->setTaskStatus(root, WorkTaskStatus::queued, kPrefix + u"GitHub returned 502."_s, clock.now());
    RuntimeLogCapture log;
    // Counted after the setup, so that the difference at the end is the sync's own broadcast.
    const qsizetype snapshots = broadcaster->snapshots.size();
    EXPECT_EQ(syncNow(), std::nullopt);
    EXPECT_TRUE(issues->calls.isEmpty());
    EXPECT_EQ(rootNote(), std::nullopt);
    // A sync with tracked tasks but nothing to request still completes, unlike a case without
    // tracked tasks, which records no attempt.
    EXPECT_EQ(sync->lastTrackerSync().value(session), clock.now());
    EXPECT_TRUE(attempted());
    // "Nothing changed" is logged even though the old note was cleared, and that clearing alone is
    // enough to send a snapshot.
    EXPECT_TRUE(log.lines.contains(u"info tracker sync: nothing changed for session "_s + session.description()))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(broadcaster->snapshots.size(), snapshots + 1) << "the cleared note is sent";
}

} // namespace
} // namespace quillmar::runtime::tests
