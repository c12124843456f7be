#include "QuillmarLLM/Usage.h"

namespace quillmar::llm {

double Usage::cacheHitRatio() const
{
    const qint64 sum = promptTokens + cacheReadTokens + cacheWriteTokens;
    if (sum <= 0)
        return 0;
    return static_cast<double>(cacheReadTokens) / static_cast<double>(sum);
}

Usage operator+(const Usage& a, const Usage& b)
{
    return {a.promptTokens + b.promptTokens, a.completionTokens + b.completionTokens, a.totalTokens + b.totalTokens,
            a.cacheReadTokens + b.cacheReadTokens, a.cacheWriteTokens + b.cacheWriteTokens};
}

} // namespace quillmar::llm
