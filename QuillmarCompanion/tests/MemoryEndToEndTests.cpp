// A worker's memory learned end to end through the real program with --headless --pair, under
// the private keyring: the saved assistant provider is a custom endpoint on the scripted model
// server with its key in the keyring. A paired phone starts a claude worker of a solution on
// this computer, keeps the case's memory with the solution and asks it to remember a fact; the
// turn ends and the program is stopped with SIGTERM, whose stop curates the pending burst.
// Started again, the solution's notebook holds the fact, a second worker of the same case is
// handed "memory/MEMORY.md" with it, and the phone's solution knowledge holds the learned page.
// A curator that does not answer in time holds the stop no longer than its limit.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMProviderSettings.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include "TaskWait.h"

#include <QDirIterator>

namespace quillmar::companion::tests {
namespace {
namespace memoryprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;

// The whole test stays within 200 s: each wait is bounded.

const QString kSolution = u"bot-ops"_s;
const QString kFirstTurn = u"Read the notes"_s;
const QString kRemember = u"remember that the staging host is blue-7"_s;
const QString kNoted = u"Noted, the staging host is blue-7."_s;
const QString kFact = u"The staging host is blue-7"_s;
const QString kKey = u"sk-curation-in-the-keyring-51c9"_s;

class MemoryEndToEnd : public PhoneClaudeProgramTest {
protected:
    void SetUp() override
    {
        PhoneClaudeProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // The assistant provider as Settings saves it: a custom endpoint, its key in the keyring.
        {
            UserDefaults defaults(home.defaultsFile());
            llm::LLMProviderSettingsNotifier notifier;
            llm::LLMProviderSettings settings;
            settings.preset = llm::LLMProviderPreset::custom;
            settings.modelId = u"curator"_s;
            settings.baseURL = server.url(u"/v1"_s).toString();
            settings.save(defaults, notifier);
        }
        ASSERT_TRUE(
            quillmar::tests::runWithin(llm::KeychainService::save(kKey, u"quillmar.llm.custom.apiKey"_s)).isSuccess());
    }

    // The curator's requests name the exchanges ("User said: … Assistant replied: …"), which
    // claude's never do: `curation` answers the remembered turn's, nothing any other; then
    // claude's turns.
    void scriptModel(quillmar::testing::ModelRule curation)
    {
        server.addRule(std::move(curation));
        server.addRule(answer(u"Assistant replied:"_s, u"NONE"_s));
        server.addRule(answer(kFirstTurn, u"Read."_s));
        server.addRule(answer(kRemember, kNoted));
        server.setDefaultText(u"NONE"_s);
    }

    // The case's first turn ended and recorded, the case's memory kept with the solution, and
    // the turn that asks to remember ended and recorded; the case.
    std::optional<WorkSessionID> rememberInACase(PhonePairing& phone, Program& program, QString& log)
    {
        // Each turn's exchange is recorded once it has ended: the first with the case.
        spawnClaudeCaseHere(phone, u"Scribe"_s, kFirstTurn, {.solutionID = kSolution});
        EXPECT_TRUE(awaitLogged(phone, program, log, u"memory capture queued \u2014 scope=session:"_s)) << log.toStdString();
        if (!workers.contains(u"Scribe"_s))
            return std::nullopt;
        const Worker scribe = workers.value(u"Scribe"_s);
        const std::optional<WorkSessionID> session = scribe.sessionID();
        EXPECT_TRUE(log.contains(u"scope=session:"_s + session->description())) << log.toStdString();

        send(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{
                        .sessionID = *session, .action = SessionCommandAction::SetMemoryPreference{u"solution"_s}}});
        sayTo(phone, scribe.id, kRemember);
        if (!awaitLogged(phone, program, log,
                         u"memory capture queued \u2014 scope=solution:%1 autonomous=0 replyChars=%2 userTurnChars=%3"_s
                             .arg(kSolution)
                             .arg(kNoted.size())
                             .arg(kRemember.size()))) {
            ADD_FAILURE() << log.toStdString();
            return std::nullopt;
        }
        return session;
    }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment out = hostEnvironment();
        out.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true;"
                                          u"com.quillmar.companion.knowledge-curation.info=true"_s);
        return out;
    }

    // The program started and `phone` paired with it.
    PairingRun launchPaired(PhonePairing& phone)
    {
        PairingRun running = launchWithPairingLink(
            std::make_unique<Program>(environment(), QStringList{u"--headless"_s, u"--pair"_s}));
        EXPECT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                    && phone.pair(running.payload, false));
        return running;
    }

    // Follows the phone's link until the program's error output, gathered into `log`, holds
    // `text`; the workers the snapshots list in a case are noted on the way.
    bool awaitLogged(PhonePairing& phone, Program& program, QString& log, const QString& text)
    {
        return follow(phone, [&](const Payload* payload) {
            if (const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr) {
                for (const Worker& worker : snapshot->_0.workers) {
                    if (worker.sessionID())
                        workers.insert(worker.name, worker);
                }
            }
            log += program.errors();
            return log.contains(text);
        });
    }

    // The memory pages of the solution knowledge store, by their path below XDG_DATA_HOME.
    [[nodiscard]] QStringList memoryPages() const
    {
        QStringList out;
        const QDir data(home.path(u"data"_s));
        QDirIterator it(data.path(), {u"*.md"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = data.relativeFilePath(it.next());
            if (path.contains(u"/knowledge/memory/"_s))
                out.append(path);
        }
        return out;
    }

    [[nodiscard]] static QString readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The curation and the workers' memory text are the program's own, no stand-in's.
    static void expectNoStandIn(const QString& log)
    {
        for (const QString& notice : {u"knowledge curation: no curation service created"_s,
                                      u"memory: no memory text for workers"_s})
            EXPECT_FALSE(log.contains(notice)) << log.toStdString();
    }

    QMap<QString, Worker> workers;
};

TEST_F(MemoryEndToEnd, AFactTheUserAskedToKeepIsCuratedAtTheStopAndHandedToTheCasesNextWorker)
{
    QElapsedTimer whole;
    whole.start();
    scriptModel(answer(u"Assistant replied:\n"_s + kNoted, u"- "_s + kFact));
    std::optional<WorkSessionID> session;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchPaired(phone);
        ASSERT_TRUE(running.program && running.port != 0);
        Program& program = *running.program;
        QString log;

        session = rememberInACase(phone, program, log);
        ASSERT_TRUE(session);
        // Nothing is curated before the quiet period: the stop curates the burst.
        EXPECT_FALSE(log.contains(u"curated"_s)) << log.toStdString();
        EXPECT_TRUE(memoryPages().isEmpty()) << memoryPages().join(u' ').toStdString();

        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(40s), 0) << log.toStdString();
        log += program.errors();
        EXPECT_TRUE(log.contains(u"curated 1 memory fact(s) into solution:"_s + kSolution)) << log.toStdString();
        EXPECT_FALSE(log.contains(u"not curated"_s)) << log.toStdString();
        EXPECT_FALSE(log.contains(kKey) || program.lines().join(u'\n').contains(kKey)) << "the key was logged";
        expectNoStandIn(log);
    }

    // The curator was asked with the key from the keyring, and sent the exchange it curated.
    const QList<quillmar::testing::RecordedRequest> curations = server.requests("/v1/chat/completions");
    ASSERT_FALSE(curations.isEmpty());
    for (const quillmar::testing::RecordedRequest& request : curations)
        EXPECT_EQ(request.header("authorization"), std::optional<QByteArray>("Bearer " + kKey.toUtf8()));
    EXPECT_TRUE(std::any_of(curations.cbegin(), curations.cend(), [](const quillmar::testing::RecordedRequest& request) {
        return QString::fromUtf8(request.body).contains(kRemember);
    }));

    // The solution's notebook, one page, holds the fact.
    const QString page = u"Quillmar/SolutionKnowledge/.qkf/knowledge/memory/solution-"_s + kSolution + u".md"_s;
    ASSERT_EQ(memoryPages(), QStringList{page})
        << quillmar::tests::filesContaining(home.path(u"."_s), kFact.toUtf8()).join(u' ').toStdString();
    EXPECT_TRUE(readAll(home.path(u"data/"_s + page)).contains(kFact));

    PhonePairing phone(SystemClock::shared(), u"Second phone"_s);
    PairingRun running = launchPaired(phone);
    ASSERT_TRUE(running.program && running.port != 0);

    // A second worker of the same case is handed the memory file with the fact.
    const QByteArray control = u"{\"runtime\":\"mac\",\"sessionID\":\"%1\"}"_s.arg(session->description()).toUtf8();
    spawnClaudeCaseHere(phone, u"Checker"_s, kFirstTurn,
                        {.attachments = {SpawnAttachment{u"_session.json"_s, control}}, .solutionID = kSolution});
    QString log;
    ASSERT_TRUE(awaitLogged(phone, *running.program, log, u"memory capture queued \u2014 scope=solution:"_s + kSolution))
        << log.toStdString();
    ASSERT_TRUE(workers.contains(u"Checker"_s));
    EXPECT_EQ(workers.value(u"Checker"_s).sessionID(), session);
    const QString memory = readAll(home.path(u"home/Quillmar/Checker/memory/MEMORY.md"_s));
    EXPECT_TRUE(memory.contains(kFact)) << memory.toStdString();

    // The phone's view of the solution's knowledge holds the learned page.
    send(phone, Payload::SolutionKnowledgeRequestCase{kSolution});
    std::optional<KnowledgeSnapshot> snapshot;
    ASSERT_TRUE(follow(phone, [&](const Payload* payload) {
        const auto* answer = payload ? payload->as<Payload::KnowledgeSnapshotMessageCase>() : nullptr;
        if (answer && answer->_0.solutionID == kSolution)
            snapshot = answer->_0;
        return snapshot.has_value();
    })) << log.toStdString();
    const auto learned = std::find_if(snapshot->pages.cbegin(), snapshot->pages.cend(),
                                      [](const KnowledgePage& page) { return page.title == u"What it has learned"; });
    ASSERT_NE(learned, snapshot->pages.cend());
    EXPECT_EQ(learned->kind, KnowledgePage::Kind::note);
    EXPECT_TRUE(learned->markdown.startsWith(u"- "_s) && learned->markdown.contains(kFact))
        << learned->markdown.toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(40s), 0) << log.toStdString();
    log += running.program->errors();
    expectNoStandIn(log);
    EXPECT_LT(whole.elapsed(), 200'000);
}

// A model that has not answered when the stop's limit passes: the program ends all the same,
// naming the burst it could not curate, and writes no notebook.
TEST_F(MemoryEndToEnd, AStopWhoseCuratorDoesNotAnswerEndsAtItsLimitNamingTheBurst)
{
    quillmar::testing::ModelRule late = answer(u"Assistant replied:\n"_s + kNoted, u"- "_s + kFact);
    late.fault = quillmar::testing::ModelFault::slow(4096, 25s);
    scriptModel(late);
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchPaired(phone);
    ASSERT_TRUE(running.program && running.port != 0);
    QString log;
    ASSERT_TRUE(rememberInACase(phone, *running.program, log));

    QElapsedTimer stopping;
    stopping.start();
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(40s), 0) << log.toStdString();
    // The stop waited out its limit of 15 s for the curator (and not its answer, below).
    EXPECT_GE(stopping.elapsed(), 14'000);
    log += running.program->errors();
    EXPECT_TRUE(log.contains(u"memory flush not finished at the stop \u2014 a burst of solution:"_s + kSolution
                             + u" was not curated"_s))
        << log.toStdString();
    EXPECT_FALSE(log.contains(u"curated 1"_s)) << log.toStdString();
    EXPECT_TRUE(memoryPages().isEmpty()) << memoryPages().join(u' ').toStdString();
}

} // namespace memoryprogram
} // namespace
} // namespace quillmar::companion::tests
