/*
 * Writes one usage report to a JSON object and reads it back under the same keys, without range
 * checks or sums.
 */
#include "models/Workers/WorkerUsage.h"

namespace quillmar {

void WorkerUsage::encode(JsonObjectWriter& out) const
{
    out.write(u"inputTokens", inputTokens);
    out.write(u"outputTokens", outputTokens);
    out.write(u"cacheReadTokens", cacheReadTokens);
    out.write(u"cacheCreationTokens", cacheCreationTokens);
    out.write(u"costUSD", costUSD);
    out.write(u"model", model);
}

WorkerUsage WorkerUsage::decode(const JsonObjectReader& in)
{
    WorkerUsage u;
    u.inputTokens = in.required<qint64>(u"inputTokens");
    u.outputTokens = in.required<qint64>(u"outputTokens");
    u.cacheReadTokens = in.required<qint64>(u"cacheReadTokens");
    u.cacheCreationTokens = in.required<qint64>(u"cacheCreationTokens");
    // Cost stays optional so that an unreported cost can be told apart from a cost of 0.
    u.costUSD = in.optional<double>(u"costUSD");
    u.model = in.optional<QString>(u"model");
    return u;
}

} // namespace quillmar
