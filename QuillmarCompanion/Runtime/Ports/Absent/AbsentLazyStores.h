#pragma once
// The answer of no catalog mirror (a launch whose catalog folder cannot be made), and the
// factory of the knowledge curation of stores wired without one (the program gives the saved
// provider's), which logs its absence once and answers as the runtime treats a missing store:
// a curation service that holds nothing.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"

namespace quillmar::runtime {

// Knows no contract: a staged contract's inline definition decides.
class AbsentCatalogMirror final : public ICatalogMirror {
public:
    QCoro::Task<std::optional<JobContract>> jobContract(QString) override { co_return std::nullopt; }
};

// Curates nothing: an exchange handed to it is dropped, no notebook holds a note and none
// is forgotten.
class AbsentKnowledgeCuration final : public IKnowledgeCuration {
public:
    QCoro::Task<void> recordExchange(MemoryScope, QString, std::optional<QString>, bool) override { co_return; }
    QCoro::Task<QList<std::pair<MemoryScope, QStringList>>> notebookEntries(QList<MemoryScope>) override
    {
        co_return {};
    }
    QCoro::Task<bool> forget(QString, MemoryScope) override { co_return false; }
};

class AbsentKnowledgeCurationFactory final : public IKnowledgeCurationFactory {
public:
    AbsentKnowledgeCurationFactory();
    [[nodiscard]] std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
