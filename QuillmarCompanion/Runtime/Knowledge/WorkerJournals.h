#pragma once
// The knowledge journals of the runtime: one per attached worker, in the folder the worker
// works in (its pages seeded when the folder is prepared, refreshed by the supervision,
// dropped with the worker), and the solution knowledge store's, which gets the decision notes
// of solution workers and the notes automation runs leave. The workspace folders of cases on
// this computer are found here too.
//
// Main thread only. The worker folders are written by agents: every page goes through the
// page store's writes, which follow no link. The pages are written on a thread of the
// journals' own (started on first use), one write after another in the order asked for.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IDecisionJournal.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"

#include "QuillmarCore/Knowledge/KnowledgePages.h"

#include "models/Foundation/Clock.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace quillmar::runtime {

class WorkerJournals final : public IWorkerJournal, public IDecisionJournal, public IAutomationNotes {
public:
    struct Deps {
        const Clock* clock = nullptr; // required
        // The folder the case workspaces live under.
        QString applicationSupport;
        // The worker's record as the worker directory holds it now; none when it is unknown.
        std::function<std::optional<Worker>(const WorkerID&)> worker;
        // The solution knowledge store; none when it is unavailable.
        std::function<std::optional<knowledge::QKFStore>()> solutionStore;
    };

    explicit WorkerJournals(Deps deps);
    // Waits for the pages being written.
    ~WorkerJournals() override;
    WorkerJournals(const WorkerJournals&) = delete;
    WorkerJournals& operator=(const WorkerJournals&) = delete;

    // The context is recorded once its store opened, unless the worker was forgotten
    // meanwhile or opened again; its pages are seeded next, before any page asked for later.
    // While it opens, the worker's pages asked for are written behind the opening and its
    // seeded pages, and only when it opened.
    QCoro::Task<bool> openWorkerContext(Worker worker, QString folder) override;
    // Also the folder of a context being opened.
    std::optional<QString> contextDirectory(const WorkerID& worker) const override;
    std::optional<QString> sessionWorkspaceRoot(const WorkSessionID& session) const override;
    QCoro::Task<void> writeHistory(WorkerID worker, QList<WorkerEvent> events, Date now) override;
    QCoro::Task<void> writeCurrentTask(WorkerID worker, std::optional<WorkerTask> task,
                                       QList<WorkerEvent> events) override;
    void forget(const WorkerID& worker) override;

    // The context recorded for the worker; none when it has none.
    [[nodiscard]] std::optional<knowledge::QKFWorkerContext> context(const WorkerID& worker) const;

    // The decision's page in the worker's journal (project: its folder's name) and, for a
    // worker of a solution, in the solution store (project: the solution id). Failures are
    // logged and dropped.
    void writeDecisionNote(const ApprovalDecisionRecord& decision) override;
    // "projects/<slug>/notes/automation-<unix seconds>" in the solution store, with "-2",
    // "-3" … after the seconds when that page is there already; an `update` line follows.
    // Nothing for an empty solution id or without the store; a failure is logged.
    void writeSolutionNote(QString solutionID, QString title, QString body) override;

private:
    // Runs `write` on the writer thread; answers once it has run, throwing what it threw.
    QCoro::Task<void> onWriter(std::function<void()> write) const;

    Deps m_deps;
    QHash<WorkerID, knowledge::QKFWorkerContext> m_contexts;
    // A context open under way, with its number: an open whose number is no longer here
    // records nothing. Its journal is filled on the writer once the store opened (none when
    // it did not), before any page asked for meanwhile is written.
    struct Opening {
        quint64 number = 0;
        QString directory;
        Worker worker;
        std::shared_ptr<std::optional<knowledge::QKFJournal>> journal;
    };
    // Where the worker's pages go: its context's journal, or the one its opening fills, and
    // the worker as the context records it.
    struct PageTarget {
        std::shared_ptr<std::optional<knowledge::QKFJournal>> journal;
        Worker worker;
    };
    [[nodiscard]] std::optional<PageTarget> pageTarget(const WorkerID& worker) const;

    QHash<WorkerID, Opening> m_openings;
    quint64 m_lastOpening = 0;
    std::shared_ptr<QThreadPool> m_writer;
};

} // namespace quillmar::runtime
