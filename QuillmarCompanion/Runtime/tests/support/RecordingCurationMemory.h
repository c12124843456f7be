#pragma once
// The curated memory as the test sets it: one text for every set of scopes, each set asked for
// noted.

#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"

#include <QStringList>

#include <optional>

namespace quillmar::runtime::tests {

class RecordingCurationMemory final : public ICurationMemory {
public:
    explicit RecordingCurationMemory(std::optional<QString> text = std::nullopt);
    ~RecordingCurationMemory() override;

    // `text`; the scopes noted in `calls` as "<storage key> (<name>) | …", the name left out
    // when blank.
    QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) override;

    std::optional<QString> text;
    QStringList calls;
};

} // namespace quillmar::runtime::tests
