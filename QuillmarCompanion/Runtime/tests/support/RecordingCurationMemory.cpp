/*
 * Answers with one fixed text whatever the scopes, writing each request as a single line.
 */
#include "RecordingCurationMemory.h"

namespace quillmar::runtime::tests {

RecordingCurationMemory::RecordingCurationMemory(std::optional<QString> text) : text(std::move(text)) {}
RecordingCurationMemory::~RecordingCurationMemory() = default;

QCoro::Task<std::optional<QString>> RecordingCurationMemory::memoryContext(QList<MemoryScope> scopes)
{
    QStringList named;
    for (const MemoryScope& scope : scopes)
        named.append(scope.storageKey() + (scope.name.isEmpty() ? QString() : u" (" + scope.name + u")"));
    // One entry for each call: two scopes give "a | b (n)", and no scopes still add an empty
    // string.
    calls.append(named.join(u" | "));
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(text);
}

} // namespace quillmar::runtime::tests
