#pragma once
// Token counts a provider reported for one response. Prompt tokens are those neither read
// from nor written to the provider's prompt cache.

#include "models/Coding/Hashing.h"

#include <QtGlobal>

namespace quillmar::llm {

struct Usage {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheWriteTokens = 0;

    // The share of input tokens served from the cache, between 0 and 1.
    [[nodiscard]] double cacheHitRatio() const;

    // The field-by-field sum, for combining the usages of several responses.
    friend Usage operator+(const Usage& a, const Usage& b);

    QUILLMAR_RECORD_FIELDS(Usage, promptTokens, completionTokens, totalTokens, cacheReadTokens, cacheWriteTokens)
};

} // namespace quillmar::llm
