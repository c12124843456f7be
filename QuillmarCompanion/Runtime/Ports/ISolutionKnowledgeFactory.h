#pragma once
// Opens the knowledge page store of solutions (a QKF store and its journal over the same
// store) in a folder.

#include <QString>

#include <memory>

namespace quillmar::runtime {

// The QKF page store and its journal, as the runtime holds them.
class IQKFStore {
public:
    virtual ~IQKFStore() = default;
};

class IQKFJournal {
public:
    virtual ~IQKFJournal() = default;
};

struct SolutionKnowledge {
    std::shared_ptr<IQKFStore> store;
    std::shared_ptr<IQKFJournal> journal;
};

class ISolutionKnowledgeFactory {
public:
    virtual ~ISolutionKnowledgeFactory() = default;
    // Opens the store rooted at `root` (an existing folder) with a journal over it. Throws
    // `quillmar::Error` when the store cannot be opened.
    [[nodiscard]] virtual SolutionKnowledge open(const QString& root) = 0;
};

} // namespace quillmar::runtime
