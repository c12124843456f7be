#pragma once
// What workers know of their case: the memory notebooks ("memory/MEMORY.md") kept in a case's
// workspace and in its workers' knowledge folders, rewritten when what the case may read
// changes, with one line to each attached worker saying so. Which chat messages travel with
// a session is passed on to its owner. The knowledge pages of solutions a worker is given, the
// names solutions are shown by, and the fold of a worker's knowledge output into its
// solution's project at the end of each turn.
//
// Main thread only. The notebook folders are writable by the agents, so nothing is written
// or removed through a symbolic link: a linked folder or file is left as it is (logged).

#include "QuillmarCompanion/Runtime/Ports/IMessagePortability.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFold.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"
#include "QuillmarCompanion/Runtime/Ports/ISolutionNames.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "models/Sessions/Commands/MemoryPreference.h"

#include <QMap>
#include <QObject>
#include <QStringList>

namespace quillmar::runtime {

class IFleet;
class RuntimeStores;

// One knowledge page of a solution: its file name and its text.
struct KnowledgePageFile {
    QString name;
    QString text;
    friend bool operator==(const KnowledgePageFile&, const KnowledgePageFile&) = default;
};

// Stages `text` under `path` only while the budget (UTF-8 bytes) lasts: false, changing
// nothing, when it holds fewer bytes than the text; otherwise the entry is set (replacing one
// of the same path) and its size taken off the budget.
bool insertWithinByteBudget(const QString& path, const QString& text, qint64& budget,
                            QMap<QString, QString>& staged);

class KnowledgeService final : public QObject, public IKnowledgeActions, public ISolutionNames {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("KnowledgeService.stores")};
        LateBound<IFleet> fleet{QStringLiteral("KnowledgeService.fleet")};
        LateBound<IMemoryContext> memory{QStringLiteral("KnowledgeService.memory")};
        LateBound<IWorkerJournal> journal{QStringLiteral("KnowledgeService.journal")};
        // The conversations whose messages' portability a session command changes.
        LateBound<IMessagePortability> portability{QStringLiteral("KnowledgeService.portability")};
        LateBound<IKnowledgeFold> fold{QStringLiteral("KnowledgeService.fold")};
        LateBound<IKnowledgeStores> knowledgeStores{QStringLiteral("KnowledgeService.knowledgeStores")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("KnowledgeService.broadcaster")};
    };

    // The most a fold retains of a worker's originals in one turn: 2 GiB.
    static constexpr qint64 kRetentionCap = qint64(2147483648);

    static constexpr QStringView kMemoryFolder = u"memory";
    static constexpr QStringView kNotebookFile = u"MEMORY.md";

    explicit KnowledgeService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Rewrites every notebook of the case found on disk from its current memory text (or
    // removes them when it has none) and, when there was any, tells each attached worker of
    // the case. An unknown case does nothing. Never throws.
    QCoro::Task<void> refreshSessionNotebooks(WorkSessionID sessionID);
    QCoro::Task<void> refreshSessionNotebooks(WorkSession session) override;
    QCoro::Task<void> applyMessagePortability(QSet<QUuid> messageIDs, bool portable) override;

    // The line a worker receives: the also-known solutions' display names, in order.
    [[nodiscard]] static QString notebookLine(const QStringList& displayNames);

    // The solution's knowledge pages (the ".md" files of its project's "knowledge" folder),
    // newest first; empty without a project folder or when nothing can be read.
    [[nodiscard]] QList<KnowledgePageFile> solutionKnowledgeFiles(const QString& solutionID);
    // True when the first file was modified later than the second; an unreadable date is the
    // distant past.
    [[nodiscard]] static bool isNewerFile(const QString& first, const QString& second);
    // The catalog's name for the solution, else one made from its id.
    [[nodiscard]] QCoro::Task<QString> solutionDisplayName(QString solutionID) override;
    // "bot-market-research" gives "Market Research", "acme-CRM" "Acme Crm".
    [[nodiscard]] static QString derivedDisplayName(const QString& solutionID);

    // The end of a turn: the worker's outbox "knowledge" folder folded into its solution's
    // project, the originals it names retained, its search counts totalled, and the phones
    // told when anything changed. Never throws.
    QCoro::Task<void> foldKnowledge(WorkerID worker);

    // The end of a task: when it succeeded for a solution, the worker's text reports (".md",
    // ".markdown" or ".txt" of at most 64 KiB, read only as regular files reached without a
    // link) kept as "run-<digest>" pages of the solution's store, its run pages pruned to 30,
    // and the phones told. Status lines of a worker's set-up and a session whose memory is
    // off fold nothing. Never throws.
    QCoro::Task<void> foldFinishedRun(WorkerID worker, bool success, std::optional<QString> summary);
    // The preference of the worker's session, `both` when it has none or it is unknown.
    [[nodiscard]] MemoryPreference memoryPreference(const Worker& worker) const;

private:
    // The summaries of every solution's store, then the solution's snapshot, to every phone.
    QCoro::Task<void> tellPhonesOfSolutionKnowledge(QString solutionID);

    Deps m_deps;
};

} // namespace quillmar::runtime
