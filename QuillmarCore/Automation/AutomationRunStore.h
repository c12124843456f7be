#pragma once
// The automation engine's durable state in one SQLite file ("automation.db"): every
// automation with the time its schedule last fired, the record of every run, and the state of
// every workflow machine run that has not ended.
//
// Records are kept whole as wire JSON in a blob column beside the few plain columns the
// statements select, order or filter by. The upserts replace only the JSON: the first
// `startedAt` of a run and the `lastFiredAt` of an automation stay. No operation removes run
// rows, so the history only grows. List reads skip a row whose JSON does not decode (one
// warning naming its id) and single reads give none for it; the row stays. Rows are never
// logged: automations carry their webhook tokens.
//
// The store runs on its own owner thread; every operation is a task whose database errors
// (`DatabaseError`) come back to the caller. Copies share the owner. A file store creates
// its folder 0700 and its file 0600, and refuses another program's database at the path,
// leaving it as it is.

#include "QuillmarCore/Automation/MachineRunRecord.h"

#include "models/Foundation/Date.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar {
struct Automation;
struct ExecutionRecord;
} // namespace quillmar

namespace quillmar::database {
class Database;
class DatabaseMigrator;
class StoreOwner;
} // namespace quillmar::database

namespace quillmar::automation {

class AutomationRunStore {
public:
    static constexpr QStringView kThreadName = u"automation-store";

    // Opens (creating when missing) the file at `path` with write-ahead logging and runs the
    // migrations not yet recorded; fails with the layer's error, no store returned.
    [[nodiscard]] static QCoro::Task<AutomationRunStore> open(QString path);
    // A private in-memory database; its contents end with the store.
    [[nodiscard]] static QCoro::Task<AutomationRunStore> openInMemory();

    [[nodiscard]] QCoro::Task<> saveAutomation(const Automation& automation) const;
    [[nodiscard]] QCoro::Task<> deleteAutomation(QString id) const;
    // In the table's stored order.
    [[nodiscard]] QCoro::Task<QList<Automation>> loadAutomations() const;
    // A time sets the automation's last firing, none clears it; an unknown id changes nothing.
    [[nodiscard]] QCoro::Task<> markFired(QString id, std::optional<Date> time) const;
    // Every automation with a recorded last firing; a time that does not read is left out.
    [[nodiscard]] QCoro::Task<QHash<QString, Date>> lastFiredTimes() const;

    [[nodiscard]] QCoro::Task<> saveRun(const ExecutionRecord& run) const;
    // Newest first (equal starts: the later insert first), of one automation or of all; a
    // limit of 0 gives nothing, a negative one every row.
    [[nodiscard]] QCoro::Task<QList<ExecutionRecord>> recentRuns(std::optional<QString> automationID,
                                                                 qint64 limit) const;
    [[nodiscard]] QCoro::Task<std::optional<ExecutionRecord>> loadRun(QString id) const;

    [[nodiscard]] QCoro::Task<> saveMachineRun(const MachineRunRecord& run) const;
    // Oldest first (equal starts: the earlier insert first).
    [[nodiscard]] QCoro::Task<QList<MachineRunRecord>> loadMachineRuns() const;
    [[nodiscard]] QCoro::Task<std::optional<MachineRunRecord>> loadMachineRun(QString id) const;
    [[nodiscard]] QCoro::Task<> deleteMachineRun(QString id) const;

    // Returns once every write handed in before it has committed or failed.
    [[nodiscard]] QCoro::Task<> settled() const;

    // Finishes the queued work and closes the file (folding the log back into it).
    void close() const;

    // "v1" then "v2-machine-journal".
    [[nodiscard]] static database::DatabaseMigrator migrator();

private:
    explicit AutomationRunStore(std::shared_ptr<database::StoreOwner> owner) : m_owner(std::move(owner)) {}
    static QCoro::Task<AutomationRunStore> start(std::shared_ptr<database::StoreOwner> owner);

    std::shared_ptr<database::StoreOwner> m_owner;
};

} // namespace quillmar::automation
