#pragma once
// The solution knowledge store: the page store ("<data>/Quillmar/SolutionKnowledge/.qkf")
// that holds one folder per solution under "projects", and the phone's two views of it, the
// summary of every solution's store and one solution's pages with what the memory curator
// has learned for it. The store is opened on first use and kept, or stays absent for the
// run when it cannot be opened or a folder on its way is a link (logged once).
//
// Main thread only; every view reads the disk afresh.

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"

#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Foundation/Clock.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class SolutionKnowledgeStores final : public IKnowledgeStores {
public:
    struct Deps {
        // The folder the store opens on; may throw when there is none.
        std::function<QString()> folder;
        // The memory curator, made on first use; none or a throw: no learned page.
        std::function<std::shared_ptr<IKnowledgeCuration>()> curation;
        const Clock* clock = nullptr; // required
    };

    static constexpr QStringView kLearnedTitle = u"What it has learned";

    explicit SolutionKnowledgeStores(Deps deps);

    // The store; none when it could not be opened.
    [[nodiscard]] const std::optional<knowledge::QKFStore>& store();

    std::optional<QString> solutionProjectFolder(const QString& solutionID) override;
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override;
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override;
    std::optional<knowledge::QKFStore> solutionStore() override { return store(); }

private:
    Deps m_deps;
    bool m_tried = false;
    std::optional<knowledge::QKFStore> m_store;
};

} // namespace quillmar::runtime
