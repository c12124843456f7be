#pragma once
// A memory curation service that buffers bursts of items: what the application's quit asks
// of it. A curation service that does not batch has nothing to flush and need not offer it.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IKnowledgeFlush {
public:
    virtual ~IKnowledgeFlush() = default;
    // Curates every buffered burst now, without waiting for its quiet time.
    [[nodiscard]] virtual QCoro::Task<void> flushAll() = 0;
};

} // namespace quillmar::runtime
