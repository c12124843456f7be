#pragma once
// One usage report of an agent runtime: token counts, cost and model. Worker events carry
// it when usage changes; usage accounting sums it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct WorkerUsage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheCreationTokens = 0;
    std::optional<double> costUSD;
    std::optional<QString> model;

    void encode(JsonObjectWriter& out) const;
    static WorkerUsage decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerUsage, inputTokens, outputTokens, cacheReadTokens, cacheCreationTokens, costUSD,
                           model)
};

} // namespace quillmar
