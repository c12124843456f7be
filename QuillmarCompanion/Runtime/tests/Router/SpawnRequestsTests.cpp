// A paired device's spawn requests: unique names, the launch notes they take over, the
// launch intent, the hand-over to the launch paths and the failed-start reports read back
// from the real event store.

#include "RequestsFixture.h"

#include "models/Workers/Worker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// The text must be a well-formed UUID, because the parsed optional is dereferenced without a
// check. Callers here pass fixed literals only.
QUuid uuidFrom(QStringView text)
{
    return *parseUuid(text);
}

// The role "Reviewer" and the prompt are fixed because later expectations name them: the prompt
// must reach the launch unchanged, and a failed start without a name is reported under the role.
Payload::SpawnWorkerCase spawnRequest(std::optional<QString> name, std::optional<QString> solutionID = std::nullopt,
                                      std::optional<QStringList> knowledgeBaseIDs = std::nullopt)
{
    return Payload::SpawnWorkerCase{.recipe = recipeWithRole(QStringLiteral("Reviewer")),
                                    .name = std::move(name),
                                    .credentials = std::nullopt,
                                    .mcpServers = {},
                                    .skills = {},
                                    .solutionID = std::move(solutionID),
                                    .prompt = QStringLiteral("look at the diff"),
                                    .knowledgeBaseIDs = std::move(knowledgeBaseIDs)};
}

class SpawnRequestsTest : public ::testing::Test, protected RequestsFixture {
protected:
    // Drives the request to its end, so a test can read calls, launchPaths and the stored events
    // on the very next line.
    void spawn(Payload::SpawnWorkerCase request) { runWithin(spawner().spawnWorker(std::move(request), device)); }

    // The failed-task events the bus stored, oldest first.
    QList<WorkerEvent> storedEvents() { return runWithin(stores().store()->recentEvents(50)); }
};

TEST_F(SpawnRequestsTest, TwoRequestsForOneNameGetFreshDigitsEach)
{
    // The digits are the first five characters of the UUID in lower case: ABCDE123 gives abcde and
    // 1F2E3D4C gives 1f2e3. Two entries cover the first two spawns; the third finds the script
    // used up.
    scriptedUuids = {uuidFrom(u"ABCDE123-0000-4000-8000-000000000001"),
                     uuidFrom(u"1F2E3D4C-0000-4000-8000-000000000002")};
    spawn(spawnRequest(QStringLiteral("Code Reviewer")));
    spawn(spawnRequest(QStringLiteral("Code Reviewer")));

    // The order counts as well as the names: the place is decided before each launch, and the same
    // requested name yields two different worker names.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("decidePlace auto"),
                                   QStringLiteral("launchPhoneSpawn code-reviewer-abcde @box-1"),
                                   QStringLiteral("decidePlace auto"),
                                   QStringLiteral("launchPhoneSpawn code-reviewer-1f2e3 @box-1")}));
    // With the system's own UUIDs the digits are five lower-case hexadecimal digits.
    spawn(spawnRequest(QStringLiteral("Code Reviewer")));
    // Stops the test here if a launch is missing, since the next lines index the list and
    // dereference the worker name.
    ASSERT_EQ(launchPaths->spawns.size(), 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^code-reviewer-[0-9a-f]{5}$"))
                    .match(*launchPaths->spawns[2].workerName)
                    .hasMatch());
    // The request's own fields travel on; a spawn without a name keeps none.
    EXPECT_EQ(launchPaths->spawns[0].prompt, QStringLiteral("look at the diff"));
    // The intent keeps the name as the phone wrote it, with capitals and space; only the worker
    // name is reduced to code-reviewer and given digits.
    EXPECT_EQ(launchPaths->spawns[0].intent.solutionDisplayName, QStringLiteral("Code Reviewer"));
    spawn(spawnRequest(std::nullopt));
    EXPECT_EQ(launchPaths->spawns[3].workerName, std::nullopt);
    // A name that reduces to nothing is keyed "job".
    scriptedUuids = {uuidFrom(u"00000000-0000-4000-8000-000000000003")};
    // Neither exclamation mark survives the reduction, so the fallback stands in front of the
    // hyphen and the first five digits of the scripted UUID, 00000.
    spawn(spawnRequest(QStringLiteral("!!")));
    EXPECT_EQ(launchPaths->spawns[4].workerName, QStringLiteral("job-00000"));
}

TEST_F(SpawnRequestsTest, InstallEvaluationRunsAloneOnlyWithASolution)
{
    // One UUID is enough for two requests. The second one still gets abcde, which shows that the
    // evaluation path takes no digits.
    scriptedUuids = {uuidFrom(u"ABCDE123-0000-4000-8000-000000000001")};
    const QString name = QStringLiteral("__install_eval__ Linter");
    spawn(spawnRequest(name, QStringLiteral("sol-1")));
    // The same name without a solution ID is an ordinary spawn. Its underscores and space reduce
    // to single hyphens, and none is left at the front: install-eval-linter.
    spawn(spawnRequest(name));

    // The evaluation receives the requested name unreduced and leaves no decidePlace entry; the
    // one recorded here belongs to the second request.
    EXPECT_EQ(*calls, (QStringList{u"startInstallEval " + name + u" sol-1", QStringLiteral("decidePlace auto"),
                                   QStringLiteral("launchPhoneSpawn install-eval-linter-abcde @box-1")}));
    ASSERT_EQ(launchPaths->evals.size(), 1);
    // The request carried no credentials at all, and the evaluation sees that as an empty map.
    EXPECT_EQ(launchPaths->evals[0].credentials, StringMap());
    EXPECT_EQ(launchPaths->evals[0].prompt, QStringLiteral("look at the diff"));
}

TEST_F(SpawnRequestsTest, DisplayNameAndMetadataOfTheIntent)
{
    // One request and the two parts of its intent that depend on it: the display name and the
    // metadata. The solution ID is the same in all cases and is checked in the loop.
    struct Case {
        const char* name;
        QString requested;
        std::optional<QStringList> knowledgeBaseIDs;
        QString displayName;
        StringMap metadata;
    };
    // The marker is the middle one of three parts joined by a dot separator. It must vanish
    // together with one separator, leaving "Docs Helper · 1a2b3c4d", and reappear as the
    // rebuildFromStore metadata entry.
    const QString rebuild = QStringLiteral("Docs Helper \u00b7 __rebuild_from_store__ \u00b7 1a2b3c4d");
    // Several knowledge base IDs are joined with a comma into one value, kb1,kb2. An empty list
    // behaves like an absent one: no knowledgeBaseIDs entry is written, not even an empty one.
    const QList<Case> cases{
        {"plain", QStringLiteral("Helper"), std::nullopt, QStringLiteral("Helper"), {}},
        {"rebuild",
         rebuild,
         std::nullopt,
         QStringLiteral("Docs Helper \u00b7 1a2b3c4d"),
         {{QStringLiteral("rebuildFromStore"), QStringLiteral("true")}}},
        {"knowledge bases",
         QStringLiteral("Helper"),
         QStringList{QStringLiteral("kb1"), QStringLiteral("kb2")},
         QStringLiteral("Helper"),
         {{QStringLiteral("knowledgeBaseIDs"), QStringLiteral("kb1,kb2")}}},
        {"no knowledge bases", QStringLiteral("Helper"), QStringList{}, QStringLiteral("Helper"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded spawns pile up across cases. Clearing them lets each case expect exactly
        // one and read it at index 0.
        launchPaths->spawns.clear();
        spawn(spawnRequest(c.requested, QStringLiteral("sol-9"), c.knowledgeBaseIDs));
        ASSERT_EQ(launchPaths->spawns.size(), 1);
        const LaunchIntent& intent = launchPaths->spawns[0].intent;
        EXPECT_EQ(intent.solutionDisplayName, c.displayName);
        EXPECT_EQ(intent.solutionID, QStringLiteral("sol-9"));
        EXPECT_EQ(intent.spawnMetadata, c.metadata);
    }
}

TEST_F(SpawnRequestsTest, NotesOfTheRequestedNameMoveToTheUniqueName)
{
    // key is where the notes lie before the spawn, uniqueName is the name that is launched, and
    // hintKey is where the notes must lie afterwards. The last two differ once the unique name is
    // longer than a key may be.
    struct Case {
        const char* name;
        QString requested;
        QString key;
        QString uniqueName;
        QString hintKey;
    };
    // Exactly as long as a key may be, so cutting the unique name to a key removes the hyphen and
    // all five digits.
    const QString longName = QString(40, u'a');
    // In the 40-character case the old and the new key are equal, so a move that inserts first and
    // then removes the old key would lose the notes. With 38 characters the unique name has 38 + 6
    // = 44, and the cut to 40 keeps only "-a" of the suffix.
    const QList<Case> cases{
        {"short", QStringLiteral("Reviewer"), QStringLiteral("reviewer"), QStringLiteral("reviewer-abcde"),
         QStringLiteral("reviewer-abcde")},
        // The unique name is 46 characters long; its own key keeps the first 40.
        {"key of 40 characters", longName.toUpper(), longName, longName + u"-abcde", longName},
        {"key of 38 characters", QString(38, u'b'), QString(38, u'b'), QString(38, u'b') + u"-abcde",
         QString(38, u'b') + u"-a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        const QList<SpawnAttachment> files{{QStringLiteral("notes.md"), QByteArray("# notes")}};
        const PendingSessionHint hint{WorkSessionID::random(), QStringLiteral("Case")};
        // The notes are filed under the reduced form of the name, not under the text that the
        // phone sends. In the second case the request is in capitals while the key is in lower
        // case.
        launch().editPendingAttachmentsByName([&](auto& byName) { byName.insert(c.key, files); });
        launch().editPendingSessionHintByName([&](auto& byName) { byName.insert(c.key, hint); });
        // The spies are created after the notes are put in place, so they count only the changes
        // made by the spawn itself.
        QSignalSpy attachmentsChanged(&launch(), &LaunchService::pendingAttachmentsByNameChanged);
        QSignalSpy hintsChanged(&launch(), &LaunchService::pendingSessionHintByNameChanged);
        // Refilled on each pass because a spawn uses up its UUID; without this, later cases would
        // not end in abcde.
        scriptedUuids = {uuidFrom(u"ABCDE123-0000-4000-8000-000000000001")};

        spawn(spawnRequest(c.requested));

        // Comparing the whole map proves both halves of the move: the entry is present under the
        // new key and nothing remains under the old one.
        EXPECT_EQ(launch().pendingAttachmentsByName(), (LaunchService::AttachmentsByName{{c.hintKey, files}}));
        EXPECT_EQ(launch().pendingSessionHintByName(), (LaunchService::SessionHintsByName{{c.hintKey, hint}}));
        // Taking an entry out and putting it back under another key must show up as one change,
        // not two. This holds even where both keys are the same.
        EXPECT_EQ(attachmentsChanged.count(), 1);
        EXPECT_EQ(hintsChanged.count(), 1);
        // The expiry is scheduled for the new key, the one that now holds the files, and before
        // the place is decided. The launch itself uses the full unique name, not the shortened
        // key.
        EXPECT_EQ(*calls, (QStringList{u"scheduleAttachmentExpiry " + c.hintKey, QStringLiteral("decidePlace auto"),
                                       u"launchPhoneSpawn " + c.uniqueName + u" @box-1"}));
        // Leftover entries would make the whole-map comparisons of the next case fail.
        launch().editPendingAttachmentsByName([](auto& byName) { byName.clear(); });
        launch().editPendingSessionHintByName([](auto& byName) { byName.clear(); });
    }
    // Without notes nothing is moved and nothing announced.
    calls->clear();
    // A new spy with a count of zero; those of the loop ended with their pass. The two calls
    // expected below are the place decision and the launch, with no expiry scheduled.
    QSignalSpy attachmentsChanged(&launch(), &LaunchService::pendingAttachmentsByNameChanged);
    spawn(spawnRequest(QStringLiteral("Reviewer")));
    EXPECT_EQ(attachmentsChanged.count(), 0);
    EXPECT_EQ(calls->size(), 2);
}

TEST_F(SpawnRequestsTest, ALaunchHintIsTheIntentOnce)
{
    // Each field set here tests one rule: the session and runtime preference must survive, the
    // solution ID must give way to the request, and the metadata must be merged.
    LaunchIntent hint;
    hint.sessionID = WorkSessionID::random();
    hint.runtimePreference = RuntimePreference::mac();
    hint.solutionID = QStringLiteral("from-hint");
    hint.spawnMetadata = {{QStringLiteral("knowledgeBaseIDs"), QStringLiteral("old")},
                          {QStringLiteral("kept"), QStringLiteral("yes")}};
    // The hint is stored under the reduced name. The request says "Code Reviewer!" with a capital
    // and an exclamation mark, and must still find it.
    launch().editPendingLaunchHintByName([&](auto& byName) { byName.insert(QStringLiteral("code-reviewer"), hint); });

    // The first request uses up the hint. The second sends the same name but no knowledge bases,
    // so anything of the hint left behind would show in its intent.
    spawn(spawnRequest(QStringLiteral("Code Reviewer!"), std::nullopt, QStringList{QStringLiteral("kb1")}));
    spawn(spawnRequest(QStringLiteral("Code Reviewer!")));

    ASSERT_EQ(launchPaths->spawns.size(), 2);
    // The expectation starts from the hint, so its session ID, runtime preference and "kept" entry
    // are required to arrive unchanged.
    LaunchIntent expected = hint;
    // The request named no solution, and that absence replaces the hint's "from-hint" instead of
    // falling back to it.
    expected.solutionID = std::nullopt;
    expected.solutionDisplayName = QStringLiteral("Code Reviewer!");
    // Replaces the value "old" under the same key; the request's list wins over the hint's,
    // without being joined to it.
    expected.spawnMetadata.insert(QStringLiteral("knowledgeBaseIDs"), QStringLiteral("kb1"));
    EXPECT_EQ(launchPaths->spawns[0].intent, expected);
    // The second spawn must carry a default intent with only the display name filled in.
    LaunchIntent fresh;
    fresh.solutionDisplayName = QStringLiteral("Code Reviewer!");
    EXPECT_EQ(launchPaths->spawns[1].intent, fresh);
    EXPECT_TRUE(launch().pendingLaunchHintByName().isEmpty());
    // Each spawn records two calls, so the place decisions are at index 0 and 2. The hint's mac
    // preference steers the first one only.
    EXPECT_EQ(calls->at(0), QStringLiteral("decidePlace mac"));
    EXPECT_EQ(calls->at(2), QStringLiteral("decidePlace auto"));
}

TEST_F(SpawnRequestsTest, LocalSpawnGoesOnAsAsked)
{
    Payload::SpawnLocalWorkerCase request{.runtime = QStringLiteral("codex"),
                                          .backend = std::nullopt,
                                          .name = QStringLiteral("Fixer"),
                                          .role = QStringLiteral("Builder"),
                                          .credentials = std::nullopt,
                                          .path = QStringLiteral("/tmp/work"),
                                          .terminal = true,
                                          .gitURL = std::nullopt,
                                          .mcpServers = {},
                                          .skills = {}};
    // The request is passed as it is, so the single recorded call shows that no place is decided,
    // and the name "Fixer" must come through without digits.
    runWithin(spawner().spawnLocalWorker(request, device));

    EXPECT_EQ(*calls, QStringList{QStringLiteral("spawnLocalWorker codex")});
    // The fields match the request one for one, except that absent credentials become an empty
    // map.
    const LocalSpawn expected{.runtime = QStringLiteral("codex"),
                              .backend = std::nullopt,
                              .name = QStringLiteral("Fixer"),
                              .role = QStringLiteral("Builder"),
                              .credentials = {},
                              .path = QStringLiteral("/tmp/work"),
                              .terminal = true,
                              .gitURL = std::nullopt,
                              .mcpServers = {},
                              .skills = {}};
    ASSERT_EQ(launchPaths->locals.size(), 1);
    EXPECT_EQ(launchPaths->locals[0], expected);
}

// The role "Researcher" differs from that of a phone spawn, so a report that falls back to the
// role shows which request it came from.
Payload::SpawnRemoteWorkerCase remoteRequest(const QString& host, std::optional<QString> name)
{
    return Payload::SpawnRemoteWorkerCase{
        .server = RemoteServerConfig{.host = host, .port = 22, .user = QStringLiteral("ops"),
                                     .privateKey = QStringLiteral("key material")},
        .recipe = recipeWithRole(QStringLiteral("Researcher")),
        .name = std::move(name),
        .credentials = std::nullopt,
        .mcpServers = {},
        .skills = {}};
}

TEST_F(SpawnRequestsTest, RemoteHostIsTrimmedAndAnOptionLikeHostRefused)
{
    // The store has to be open before the refusal below, because its report is read back from
    // there.
    openStores();
    // Set before the spawn so that the stored default can travel on as superviseOnBox.
    defaults->setBool(QStringLiteral("companion.superviseOnBox"), true);
    runWithin(spawner().spawnRemoteWorker(remoteRequest(QStringLiteral("  box.example.net \n"), std::nullopt), device));

    ASSERT_EQ(launchPaths->remotes.size(), 1);
    const RemoteSpawn& remote = launchPaths->remotes[0];
    // Spaces and the line break at both ends are removed before the host is handed over.
    EXPECT_EQ(remote.host, QStringLiteral("box.example.net"));
    EXPECT_TRUE(remote.superviseOnBox);
    EXPECT_EQ(remote.credentials, StringMap());
    EXPECT_EQ(remote.environment, StringMap());
    EXPECT_EQ(remote.intent, std::nullopt);
    EXPECT_EQ(remote.name, std::nullopt);

    // Started after the accepted spawn, so the captured lines belong to the refused one alone.
    RuntimeLogCapture log;
    // The leading space matters: the hyphen becomes the first character only after trimming, so
    // the check has to look at the trimmed host.
    runWithin(spawner().spawnRemoteWorker(
        remoteRequest(QStringLiteral(" -oProxyCommand=touch\n/tmp/x"), QStringLiteral("Nova")), device));
    // Still only the call of the first request; the refused one never reached the launch path.
    EXPECT_EQ(*calls, QStringList{QStringLiteral("spawnRemoteWorker box.example.net")});
    // The line break inside the host is written as a backslash and an n, so the refusal stays a
    // single log line.
    EXPECT_EQ(log.lines, QStringList{QStringLiteral(
                             "critical spawn: refusing a remote worker on host -oProxyCommand=touch\\n/tmp/x \u2014 "
                             "a host beginning with \"-\" would be read by ssh as an option")});
    // Exactly one event for two requests: the accepted one adds none.
    const QList<WorkerEvent> events = storedEvents();
    ASSERT_EQ(events.size(), 1);
    const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&events[0].kind.value);
    ASSERT_NE(finished, nullptr);
    // The phone is told the worker's name and a general reason; the host and the ssh detail stay
    // in the log.
    EXPECT_EQ(finished->summary,
              QStringLiteral("Couldn\u2019t provision \u201cNova\u201d. This computer couldn\u2019t start provisioning."));
}

TEST_F(SpawnRequestsTest, SSHNamesSSHCouldMisreadStartNothingAndTheReportQuotesACleanName)
{
    using namespace Qt::StringLiterals;
    openStores();
    // The field column names the value expected in the log, since user and host are checked
    // separately. The user of two spaces counts as empty.
    const struct {
        const char* name;
        QString user;
        QString host;
        QString field;
    } cases[] = {
        {"a user beginning with -", u"-oProxyCommand=x"_s, u"box"_s, u"ssh user"_s},
        {"an empty user", u"  "_s, u"box"_s, u"ssh user"_s},
        {"a user with a shell character", u"ops;reboot"_s, u"box"_s, u"ssh user"_s},
        {"a user with an at sign", u"ops@evil"_s, u"box"_s, u"ssh user"_s},
        {"a host with a space inside", u"ops"_s, u"box example"_s, u"ssh host"_s},
        {"a host with a command substitution", u"ops"_s, u"$(reboot)"_s, u"ssh host"_s},
    };
    // The phone's name, with controls and separators, longer than the report quotes.
    const QString name = u"No\u001bva\n\u2028"_s + QString(100, u'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each compares with the count before its own request and
        // expects one more.
        const qsizetype before = storedEvents().size();
        Payload::SpawnRemoteWorkerCase request = remoteRequest(c.host, name);
        request.server.user = c.user;
        RuntimeLogCapture log;
        runWithin(spawner().spawnRemoteWorker(std::move(request), device));
        EXPECT_TRUE(launchPaths->remotes.isEmpty());
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].contains(u"the "_s + c.field + u" holds what ssh can't be given safely"_s))
            << log.lines[0].toStdString();
        // Events come oldest first, so the last one belongs to this case. The store is asked for
        // 50, well above the six cases.
        const QList<WorkerEvent> events = storedEvents();
        ASSERT_EQ(events.size(), before + 1);
        const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&events.last().kind.value);
        ASSERT_NE(finished, nullptr);
        // The report quotes 80 characters: the four of "Nova" and 76 of the x's. The escape, line
        // break and separator are dropped before the cut; cutting first would spend three places
        // on them and leave only 73 x's.
        EXPECT_EQ(finished->summary, u"Couldn\u2019t provision \u201cNova"_s + QString(76, u'x')
                                         + u"\u201d. This computer couldn\u2019t start provisioning."_s);
    }
}

TEST_F(SpawnRequestsTest, FailedStartsAreReportedAsFailedTasks)
{
    // requested is the phone's name, statusLine is what the status service shows when the start
    // fails, and summary is the exact sentence the phone must receive.
    struct Case {
        const char* name;
        SpawnRequests::FailedStart kind;
        std::optional<QString> requested;
        std::optional<QString> statusLine;
        QString summary;
    };
    const QString refusal = QStringLiteral("The box refused the key.");
    // A missing name is replaced by the recipe's role, but an empty one is kept and quoted as it
    // is. The status line is the reason when it has text; missing or empty, it gives way to a
    // fixed sentence for that kind of start.
    const QList<Case> cases{
        {"launch, named, no status", SpawnRequests::FailedStart::launch, QStringLiteral("Nova"), std::nullopt,
         QStringLiteral("Couldn\u2019t launch \u201cNova\u201d. The worker couldn\u2019t be started on your computer.")},
        {"launch, role, status", SpawnRequests::FailedStart::launch, std::nullopt, refusal,
         u"Couldn\u2019t launch \u201cReviewer\u201d. " + refusal},
        {"provisioning, named, status", SpawnRequests::FailedStart::provisioning, QStringLiteral("Nova"), refusal,
         u"Couldn\u2019t provision \u201cNova\u201d. " + refusal},
        {"provisioning, role, no status", SpawnRequests::FailedStart::provisioning, std::nullopt, std::nullopt,
         QStringLiteral("Couldn\u2019t provision \u201cResearcher\u201d. This computer couldn\u2019t start provisioning.")},
        {"cloud, empty name, no status", SpawnRequests::FailedStart::cloudServer, QString(), QString(),
         QStringLiteral("Couldn\u2019t create a server for \u201c\u201d. This computer couldn\u2019t create the server.")},
        {"cloud, role, status", SpawnRequests::FailedStart::cloudServer, std::nullopt, refusal,
         u"Couldn\u2019t create a server for \u201cWriter\u201d. " + refusal},
    };
    openStores();
    // Makes the launch paths fail to start, so the requests below get as far as the hand-over and
    // fail there.
    launchPaths->starts = false;
    QSet<WorkerID> workers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the request because the report takes its reason from the status line at the
        // time of the failure.
        status().setStatusMessage(c.statusLine);
        const qsizetype before = storedEvents().size();
        RuntimeLogCapture log;
        // Each kind goes through its own public request, with a recipe role of its own: Reviewer,
        // Researcher or Writer.
        switch (c.kind) {
        case SpawnRequests::FailedStart::launch:
            spawn(spawnRequest(c.requested));
            break;
        case SpawnRequests::FailedStart::provisioning:
            runWithin(spawner().spawnRemoteWorker(remoteRequest(QStringLiteral("box"), c.requested), device));
            break;
        case SpawnRequests::FailedStart::cloudServer: {
            CloudServerRequest cloud;
            cloud.providerID = QStringLiteral("hetzner");
            Payload::CreateCloudServerCase request{.request = cloud,
                                                   .recipe = recipeWithRole(QStringLiteral("Writer")),
                                                   .name = c.requested,
                                                   .credentials = std::nullopt,
                                                   .mcpServers = {},
                                                   .skills = {}};
            runWithin(spawner().createCloudServer(request, device));
            break;
        }
        }
        const QList<WorkerEvent> events = storedEvents();
        ASSERT_EQ(events.size(), before + 1);
        const WorkerEvent& event = events.last();
        const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value);
        ASSERT_NE(finished, nullptr);
        EXPECT_FALSE(finished->success);
        EXPECT_EQ(finished->summary, c.summary);
        // No task was ever begun, so the report names none, and its time comes from the fixture's
        // clock.
        EXPECT_EQ(event.taskID, std::nullopt);
        EXPECT_EQ(event.timestamp.unixSeconds(), clock.now().unixSeconds());
        // Collected across all cases to check afterwards that no two reports share a worker ID; a
        // set drops duplicates, so its size would fall short.
        workers.insert(event.workerID);
        // Only the phone's own launch logs its report.
        EXPECT_EQ(log.lines.size(), c.kind == SpawnRequests::FailedStart::launch ? 1 : 0);
    }
    EXPECT_EQ(workers.size(), cases.size());

    // A start that goes adds nothing.
    launchPaths->starts = true;
    // Counted after the failures above, since their reports are still in the store.
    const qsizetype before = storedEvents().size();
    spawn(spawnRequest(QStringLiteral("Nova")));
    runWithin(spawner().spawnRemoteWorker(remoteRequest(QStringLiteral("box"), std::nullopt), device));
    EXPECT_EQ(storedEvents().size(), before);
}

TEST_F(SpawnRequestsTest, WithoutABusAFailureIsOnlyLogged)
{
    // The stores are left closed here on purpose of the case: both requests fail before there is
    // anywhere to store a report.
    launchPaths->starts = false;
    RuntimeLogCapture log;
    spawn(spawnRequest(QStringLiteral("Line\nforged")));
    runWithin(spawner().spawnRemoteWorker(remoteRequest(QStringLiteral("box"), std::nullopt), device));

    // One line for two failures, because a failed remote start writes none. The line break in the
    // name is escaped, so the name cannot begin a log line of its own.
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("critical spawn Line\\nforged: reporting failure to the phone "
                                                    "\u2014 The worker couldn\u2019t be started on your computer.")});
    // Opened only now, to show that the earlier reports were not kept back and stored later.
    openStores();
    EXPECT_TRUE(storedEvents().isEmpty());
}

TEST(NativeRuntimeIDsTest, ExactlyTheSevenRuntimes)
{
    // Sets compare without regard to order, so this fails on a missing ID as well as on an extra
    // one.
    EXPECT_EQ(CompanionRuntime::nativeRuntimeIDs(),
              (QSet<QString>{QStringLiteral("claude-code"), QStringLiteral("codex"), QStringLiteral("gemini"),
                             QStringLiteral("pi"), QStringLiteral("grok"), QStringLiteral("opencode"),
                             QStringLiteral("acp")}));
    // IDs match exactly: a capital letter or a shortened form is not a member.
    EXPECT_FALSE(CompanionRuntime::nativeRuntimeIDs().contains(QStringLiteral("Codex")));
    EXPECT_FALSE(CompanionRuntime::nativeRuntimeIDs().contains(QStringLiteral("claude")));
    // Both calls must return a reference to the same set, not one built anew each time.
    EXPECT_EQ(&CompanionRuntime::nativeRuntimeIDs(), &CompanionRuntime::nativeRuntimeIDs());
}

} // namespace
} // namespace quillmar::runtime::tests
