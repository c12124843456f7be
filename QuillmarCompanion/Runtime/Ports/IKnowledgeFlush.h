#pragma once
// A memory curation service that buffers bursts of items: what the program's stop asks of it.
// A curation service that does not batch has nothing to flush and need not offer it.

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quillmar::runtime {

class IKnowledgeFlush {
public:
    virtual ~IKnowledgeFlush() = default;
    // Curates every buffered burst now, without waiting for its quiet time.
    [[nodiscard]] virtual QCoro::Task<void> flushAll() = 0;
    // `flushAll` within `limit`: true when everything was curated; otherwise every burst not
    // yet curated is logged with its scope and the caller goes on.
    [[nodiscard]] virtual QCoro::Task<bool> flushBeforeStop(std::chrono::nanoseconds limit) = 0;
};

} // namespace quillmar::runtime
