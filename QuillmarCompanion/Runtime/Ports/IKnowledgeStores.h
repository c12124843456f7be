#pragma once
// The solution knowledge store as the runtime reads it: a solution's project folder, the
// summaries of every solution's store and one solution's snapshot for the phone.

#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Capture/KnowledgeStoreSummary.h"
#include "protocol/Messages/KnowledgeSnapshot.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class IKnowledgeStores {
public:
    virtual ~IKnowledgeStores() = default;
    // "projects/" and the id made safe for a path, inside the store; none without a store or
    // for an empty id.
    [[nodiscard]] virtual std::optional<QString> solutionProjectFolder(const QString& solutionID) = 0;
    // One summary per solution with a knowledge folder in the store; empty without a store.
    [[nodiscard]] virtual QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() = 0;
    [[nodiscard]] virtual QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) = 0;
    // The page store itself, for writing pages; none without one.
    [[nodiscard]] virtual std::optional<knowledge::QKFStore> solutionStore() { return std::nullopt; }
};

} // namespace quillmar::runtime
