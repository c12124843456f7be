// The real program settling, at its start, the open run of a container worker that finished
// while it was down: the worker listed in the registry, its run open in the session store and
// its report in the outbox beside its staged contract, all written with the libraries.

#include "CompanionProgram.h"

#include "PrivateKeyring.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;

class ReattachProgram : public quillmar::tests::PrivateKeyringTest {};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST_F(ReattachProgram, aFinishedContainerWorkersRunIsClosedFromItsOutboxAtStart)
{
    ProgramHome home;
    {
        // The first run makes the stores and the identity.
        Program first(home);
        ASSERT_TRUE(first.waitForLine(kReady, milliseconds(20000))) << first.errors().toStdString();
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(milliseconds(10000)), 0) << first.errors().toStdString();
    }

    SystemClock clock;
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = u"qm-docker-7"_s;
    worker.wakeName = worker.name;
    worker.runtime = u"claude-code"_s;
    worker.metadata = StringMap{{u"backend"_s, u"docker:local"_s}};
    const WorkSessionID session = WorkSessionID::random();
    {
        const eventstore::EventStore store = quillmar::tests::runTask(
            eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
        {
            Machine machine;
            machine.id = QUuid::createUuid();
            machine.name = u"seed"_s;
            const std::unique_ptr<registry::WorkerRegistry> registry =
                quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, clock));
            registry->upsertWorker(worker);
            quillmar::tests::runTask(registry->flushPending());
        }
        store.close();
    }
    {
        const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, QUuid::createUuid()));
        manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, {}, clock.now());
        manager->startRun(session, worker.id, ExecutorKind::agent, u"container"_s, u"run-7"_s, clock.now());
        quillmar::tests::runTask(manager->flushPending());
    }
    const QString staging = home.path(u"data/Quillmar/Automation/staging"_s);
    writeFile(staging + u"/qm-docker-7/_contract.json"_s,
              R"({"definition":{"id":"brief@1","outputs":[{"id":"Report","label":"Report"}]}})");
    writeFile(staging + u"/qm-docker-7__outbox/report.pdf"_s, "%PDF-1.4");

    {
        Program program(home);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(20000))) << program.errors().toStdString();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0);
        const QString errors = program.errors();
        EXPECT_FALSE(errors.contains(u"host artifacts \u2014 worker supervision not present"_s)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(u"(outbox rescan)"_s)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(u"no runs resumed from host artifacts"_s)) << errors.toStdString();
    }

    const std::shared_ptr<sessions::SessionManager> reopened = quillmar::tests::runTask(sessions::SessionManager::open(
        home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, QUuid::createUuid()));
    EXPECT_TRUE(reopened->allRuns().isEmpty()) << "the run is no longer open";
    const QList<SessionRun> runs = quillmar::tests::runTask(reopened->recentRuns(session, 10));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().verdict, RunVerdict::succeeded());
    QStringList steps;
    for (const StepCheckpoint& step : runs.first().steps)
        steps.append(step.step);
    EXPECT_TRUE(steps.contains(u"recovery:resumed"_s)) << steps.join(u", ").toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
