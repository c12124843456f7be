#pragma once
// Knowledge stores for the sandboxed-spawn tests: a solution's project folder is its id under
// one root, and no store holds pages.

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"

#include <QString>

#include <optional>

namespace quillmar::runtime::tests {

class SpawnKnowledgeStores final : public IKnowledgeStores {
public:
    explicit SpawnKnowledgeStores(QString root) : root(std::move(root)) {}
    std::optional<QString> solutionProjectFolder(const QString& solutionID) override
    {
        return solutionID.isEmpty() ? std::nullopt : std::optional<QString>(root + u'/' + solutionID);
    }
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override { co_return {}; }
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString) override { co_return KnowledgeSnapshot{}; }
    QString root;
};

} // namespace quillmar::runtime::tests
