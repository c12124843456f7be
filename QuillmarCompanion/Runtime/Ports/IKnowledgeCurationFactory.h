#pragma once
// Creates the memory-curation service that consolidates captured knowledge items.

#include "QuillmarCompanion/Runtime/Ports/IMemoryPolicy.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace quillmar::runtime {

class IKnowledgeCuration {
public:
    virtual ~IKnowledgeCuration() = default;
    // Buffers one finished exchange (the worker's reply, the user's turn when there was one)
    // for curation into notes under the scope; a blank reply is ignored.
    virtual QCoro::Task<void> recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                             bool autonomous) = 0;
    // The facts of each scope's notebook, one pair per scope in the given order; none at all
    // without a memory store.
    [[nodiscard]] virtual QCoro::Task<QList<std::pair<MemoryScope, QStringList>>>
    notebookEntries(QList<MemoryScope> scopes) = 0;
    // Removes every note of the scope's notebook that reads as `fact`; true when the notebook
    // was rewritten.
    [[nodiscard]] virtual QCoro::Task<bool> forget(QString fact, MemoryScope scope) = 0;
};

struct KnowledgeCurationSetup {
    // The parent folder of the curated stores (not created by the runtime).
    QString storeParent;
    // Quiet time after the last item before a consolidation runs.
    int quietPeriodSeconds = 180;
    // Items that trigger a consolidation without waiting for the quiet time.
    int consolidationItems = 10;
    // The burst buffer's two limits.
    int burstItems = 10;
    int burstSeconds = 180;

    friend bool operator==(const KnowledgeCurationSetup&, const KnowledgeCurationSetup&) = default;
};

class IKnowledgeCurationFactory {
public:
    virtual ~IKnowledgeCurationFactory() = default;
    [[nodiscard]] virtual std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) = 0;
};

} // namespace quillmar::runtime
