#pragma once
// What workers know of their case: the memory notebooks ("memory/MEMORY.md") kept in a case's
// workspace and in its workers' knowledge folders, rewritten when what the case may read
// changes, with one line to each attached worker saying so. Which chat messages travel with
// a session is passed on to its owner.
//
// Main thread only. The notebook folders are writable by the agents, so nothing is written
// or removed through a symbolic link: a linked folder or file is left as it is (logged).

#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <QObject>
#include <QStringList>

namespace quillmar::runtime {

class FleetService;
class RuntimeStores;

class KnowledgeService final : public QObject, public IKnowledgeActions {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("KnowledgeService.stores")};
        LateBound<FleetService> fleet{QStringLiteral("KnowledgeService.fleet")};
        LateBound<IMemoryContext> memory{QStringLiteral("KnowledgeService.memory")};
        LateBound<IWorkerJournal> journal{QStringLiteral("KnowledgeService.journal")};
        // The owner of message portability.
        LateBound<IKnowledgeActions> portability{QStringLiteral("KnowledgeService.portability")};
    };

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

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
