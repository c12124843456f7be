/*
 * The run store is exercised through its asynchronous calls on a real database file, or in memory
 * where only ordering matters. Records go in as JSON beside columns such as the start time and
 * last firing, and the tests pin down which of the two wins when a row is saved again. Several
 * tests close the store, change the file through a plain database connection and open it again, to
 * see how damaged rows, an older schema and a foreign database are met.
 */
#include "QuillmarCore/Automation/AutomationRunStore.h"

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Database/DatabaseError.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "models/Automation/ExecutionRecord.h"
#include "models/AutomationRules/Automation.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quillmar::automation {
namespace {

using database::Database;
using database::DatabaseError;
using database::DatabaseMigrator;
using tests::runWithin;

Automation automationNamed(const QString& id)
{
    Automation automation;
    automation.id = id;
    automation.name = QStringLiteral("Nightly ") + id;
    automation.schedule = ScheduleSpec::daily(9, 0);
    return automation;
}

ExecutionRecord runOf(const QString& id, const QString& automationID, double startedAt)
{
    ExecutionRecord run;
    run.id = id;
    run.automationID = automationID;
    run.automationName = QStringLiteral("Nightly");
    run.eventID = QStringLiteral("event-") + id;
    run.startedAt = Date::fromUnixSeconds(startedAt);
    return run;
}

// The same arguments build an equal record every time, so a test can compare what it loads with a
// fresh call instead of keeping the original.
MachineRunRecord machineRunOf(const QString& id, double startedAt)
{
    MachineRunRecord run;
    run.id = id;
    run.automationID = QStringLiteral("A1");
    run.machineID = QStringLiteral("review");
    run.machineHash = QStringLiteral("abc");
    run.event.id = QStringLiteral("E1");
    run.event.source = QStringLiteral("schedule://A1");
    run.event.type = QStringLiteral("schedule.fired");
    run.event.time = Date::fromUnixSeconds(startedAt);
    run.startedAt = Date::fromUnixSeconds(startedAt);
    run.dispatchPending = true;
    return run;
}

// Keeps the order of the list, so comparing ids also checks the sorting.
QStringList idsOf(const QList<ExecutionRecord>& runs)
{
    QStringList ids;
    for (const ExecutionRecord& run : runs)
        ids.append(run.id);
    return ids;
}

class AutomationRunStoreTest : public ::testing::Test {
protected:
    // The subfolder does not exist at first, so opening a store here also has to create it.
    QString path() const { return m_folder.filePath(QStringLiteral("Automation/automation.db")); }

    // Writes straight into the file, beside the store, as a damaged or older file would be.
    void rawWrite(const QString& sql) const
    {
        // The connection lives only for this call. Callers see to it that the folder exists,
        // either by creating it or by having opened a store there before.
        const Database database = Database::open(path());
        database.write([&](database::WriteTransaction& tx) { tx.execute(sql); });
    }

    QTemporaryDir m_folder;
};

TEST_F(AutomationRunStoreTest, UpsertsKeepTheFirstStartAndLastFiringAndReopenReturnsEverything)
{
    {
        const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
        runWithin(store.saveAutomation(automationNamed(QStringLiteral("A1"))));
        // The fraction is deliberate: the same time must come back to the millisecond, both now
        // and after reopening.
        const Date fired = Date::fromUnixSeconds(1'700'000'000.123);
        runWithin(store.markFired(QStringLiteral("A1"), fired));
        Automation renamed = automationNamed(QStringLiteral("A1"));
        renamed.name = QStringLiteral("Renamed");
        // Saving an automation again replaces its JSON but must leave the firing time recorded by
        // markFired alone.
        runWithin(store.saveAutomation(renamed));
        EXPECT_EQ(runWithin(store.lastFiredTimes()), (QHash<QString, Date>{{QStringLiteral("A1"), fired}}));

        // The second save moves its start past the other run's; the order follows the first.
        runWithin(store.saveRun(runOf(QStringLiteral("R1"), QStringLiteral("A1"), 100)));
        runWithin(store.saveRun(runOf(QStringLiteral("R2"), QStringLiteral("A1"), 200)));
        // The record now says 300, yet the list still gives R2 before R1, so sorting uses the
        // start stored first, 100 against 200. The rest of the record is replaced, as the error
        // read back after reopening shows.
        ExecutionRecord moved = runOf(QStringLiteral("R1"), QStringLiteral("A1"), 300);
        moved.error = QStringLiteral("boom");
        runWithin(store.saveRun(moved));
        EXPECT_EQ(idsOf(runWithin(store.recentRuns(QStringLiteral("A1"), 10))),
                  (QStringList{QStringLiteral("R2"), QStringLiteral("R1")}));
        runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("R1"), 100)));
        store.close();
    }
    // A new store on the same path can only return what reached the file, not anything the first
    // one held in memory.
    const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
    const QList<Automation> automations = runWithin(store.loadAutomations());
    ASSERT_EQ(automations.size(), 1);
    EXPECT_EQ(automations.front().name, QStringLiteral("Renamed"));
    EXPECT_EQ(runWithin(store.lastFiredTimes()).value(QStringLiteral("A1")), Date::fromUnixSeconds(1'700'000'000.123));
    const std::optional<ExecutionRecord> r1 = runWithin(store.loadRun(QStringLiteral("R1")));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->error, QStringLiteral("boom"));
    EXPECT_EQ(runWithin(store.loadMachineRuns()), (QList<MachineRunRecord>{machineRunOf(QStringLiteral("R1"), 100)}));

    // A cleared firing leaves the map; ids without rows change nothing and do not fail.
    runWithin(store.markFired(QStringLiteral("A1"), std::nullopt));
    EXPECT_TRUE(runWithin(store.lastFiredTimes()).isEmpty());
    runWithin(store.markFired(QStringLiteral("none"), Date::fromUnixSeconds(1)));
    runWithin(store.deleteAutomation(QStringLiteral("none")));
    runWithin(store.deleteMachineRun(QStringLiteral("R1")));
    EXPECT_TRUE(runWithin(store.loadMachineRuns()).isEmpty());
    store.close();

    // The tokens it holds: a private folder and file.
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // The folder is checked for its exact mode, so its owner must have full access and nobody else
    // any.
    struct stat folder {};
    ASSERT_EQ(::stat(QFileInfo(path()).absolutePath().toLocal8Bit().constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(AutomationRunStoreTest, RecentRunsAreNewestFirstWithEqualStartsLaterInsertFirst)
{
    const AutomationRunStore store = runWithin(AutomationRunStore::openInMemory());
    // Three runs share the start 100, so only the order of insertion can separate them. For A1
    // that gives R2, R1 and then the older R4; across both automations the newest two are R3 and
    // R2.
    for (const auto& [id, automation, start] : {std::tuple{u"R1", u"A1", 100.0}, std::tuple{u"R2", u"A1", 100.0},
                                                std::tuple{u"R3", u"A2", 100.0}, std::tuple{u"R4", u"A1", 50.0}})
        runWithin(store.saveRun(runOf(QString::fromUtf16(id), QString::fromUtf16(automation), start)));
    EXPECT_EQ(idsOf(runWithin(store.recentRuns(QStringLiteral("A1"), 10))),
              (QStringList{QStringLiteral("R2"), QStringLiteral("R1"), QStringLiteral("R4")}));
    EXPECT_EQ(idsOf(runWithin(store.recentRuns(std::nullopt, 2))), (QStringList{QStringLiteral("R3"), QStringLiteral("R2")}));
    // A limit of 0 gives nothing, while a negative one means no limit and returns all four runs.
    EXPECT_TRUE(runWithin(store.recentRuns(QStringLiteral("A1"), 0)).isEmpty());
    EXPECT_EQ(runWithin(store.recentRuns(std::nullopt, -1)).size(), 4);

    runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("M1"), 100)));
    runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("M2"), 100)));
    // Inserted last but started first, M0 must lead: machine runs come oldest first, with equal
    // starts in the order of insertion, the reverse of recentRuns.
    runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("M0"), 50)));
    const QList<MachineRunRecord> machines = runWithin(store.loadMachineRuns());
    ASSERT_EQ(machines.size(), 3);
    EXPECT_EQ(machines[0].id, QStringLiteral("M0"));
    EXPECT_EQ(machines[1].id, QStringLiteral("M1"));
    EXPECT_EQ(machines[2].id, QStringLiteral("M2"));
    store.close();
}

TEST_F(AutomationRunStoreTest, UndecodableRowsAreSkippedByListsAndAbsentForSingleReads)
{
    {
        // Opening the store first creates the tables that the raw inserts below need, and one good
        // row in each shows that the lists still return what they can read.
        const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
        runWithin(store.saveRun(runOf(QStringLiteral("R1"), QStringLiteral("A1"), 100)));
        runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("M1"), 100)));
        runWithin(store.saveAutomation(automationNamed(QStringLiteral("A1"))));
        store.close();
    }
    // The JSON breaks off before its closing brace. With a start in 2026 this row sorts ahead of
    // R1, so the list has to step over it rather than stop there.
    rawWrite(QStringLiteral("INSERT INTO runs (id, automationID, json, startedAt) "
                            "VALUES ('bad', 'A1', CAST('{\"id\": 1' AS BLOB), '2026-01-01 00:00:00.000')"));
    // This JSON parses but is an array, not an object, and the firing time is no date. The row
    // therefore tests loadAutomations and lastFiredTimes separately.
    rawWrite(QStringLiteral("INSERT INTO automations (id, json, lastFiredAt) "
                            "VALUES ('broken', CAST('[]' AS BLOB), 'yesterday')"));
    // A machine run without "dispatchPending".
    const QByteArray whole = encodeJson(machineRunOf(QStringLiteral("M2"), 200));
    // Starting from a complete record leaves the removed key as the only difference, so the row is
    // rejected for that key alone and not filled in with a default.
    QJsonObject object = parseJson(whole).toObject();
    object.remove(QStringLiteral("dispatchPending"));
    rawWrite(QStringLiteral("INSERT INTO machine_runs (id, automationID, json, startedAt) "
                            "VALUES ('M2', 'A1', CAST('%1' AS BLOB), '2026-01-01 00:00:00.000')")
                 .arg(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))));

    const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
    EXPECT_EQ(idsOf(runWithin(store.recentRuns(QStringLiteral("A1"), 10))), QStringList{QStringLiteral("R1")});
    EXPECT_FALSE(runWithin(store.loadRun(QStringLiteral("bad"))));
    EXPECT_EQ(runWithin(store.loadAutomations()).size(), 1);
    // A1 was never fired and the other row's time cannot be read, so no entry remains.
    EXPECT_TRUE(runWithin(store.lastFiredTimes()).isEmpty());
    EXPECT_EQ(runWithin(store.loadMachineRuns()).size(), 1);
    EXPECT_FALSE(runWithin(store.loadMachineRun(QStringLiteral("M2"))));
    store.close();
}

TEST_F(AutomationRunStoreTest, AFileWithOnlyTheFirstMigrationGainsTheMachineJournal)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    {
        const Database database = Database::open(path());
        // Stopping at v1 leaves a file without the later step. The enclosing scope ends the
        // connection before a store opens the same file.
        AutomationRunStore::migrator().migrate(database, QStringLiteral("v1"));
        ASSERT_EQ(DatabaseMigrator::appliedMigrations(database), QStringList{QStringLiteral("v1")});
    }
    {
        const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
        // This save works only if opening the store has added the table for machine runs.
        runWithin(store.saveMachineRun(machineRunOf(QStringLiteral("M1"), 100)));
        store.close();
    }
    // Opened again with both recorded, nothing runs twice.
    const AutomationRunStore store = runWithin(AutomationRunStore::open(path()));
    EXPECT_EQ(runWithin(store.loadMachineRuns()).size(), 1);
    store.close();
    const Database database = Database::open(path());
    // Each name appears once and in order, although the store was opened twice after v1.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(database),
              (QStringList{QStringLiteral("v1"), QStringLiteral("v2-machine-journal")}));
}

TEST_F(AutomationRunStoreTest, AnotherProgramsDatabaseIsRefusedAndLeftAsItIs)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    // A table of its own and no record of migrations make the file look like some other program's.
    rawWrite(QStringLiteral("CREATE TABLE notes (body TEXT)"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole content is kept as bytes, so even a migration table added before the refusal would
    // show up in the comparison below.
    const QByteArray before = file.readAll();
    file.close();
    EXPECT_THROW(runWithin(AutomationRunStore::open(path())), DatabaseError);
    // The file was closed before the attempt; opening it again reads from the start what is on
    // disk now.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

} // namespace
} // namespace quillmar::automation
