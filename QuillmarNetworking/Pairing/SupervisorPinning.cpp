/*
 * Sorts supervisor summaries into outcomes by comparing the signing key each one presents with the
 * pinned one. `outcomes` asks the caller's lookup once for each summary it takes and hands the
 * answer to `outcome`, which changes nothing itself.
 */
#include "QuillmarNetworking/Pairing/SupervisorPinning.h"

namespace quillmar::networking::supervisor_pinning {

Outcome outcome(const SupervisorSummary& summary, const std::optional<QByteArray>& pinnedSigningKey)
{
    // Comes first, so a supervisor that is already pinned but arrives without a usable route or
    // keys is reported as unusable, not as pinned or changed.
    if (!summary.isUsable())
        return Unusable{u'\u201C' + summary.name
                        + QStringLiteral("\u201D arrived without a usable relay route or public keys, so there is "
                                         "nothing to pair with.")};
    if (!pinnedSigningKey)
        return Pin{summary};
    // The agreement key is not compared: the signing key is the supervisor's identity.
    if (*pinnedSigningKey == summary.signingKey)
        return AlreadyPinned{};
    return KeyChanged{u'\u201C' + summary.name
                      + QStringLiteral("\u201D is now presenting a different identity key than the one this device "
                                       "pinned. Quillmar kept the key it already trusts. If you rebuilt that "
                                       "supervisor, remove the machine and pair it again.")};
}

QList<std::pair<SupervisorSummary, Outcome>> outcomes(const QList<SupervisorSummary>& summaries,
                                                      const PinnedKeyLookup& pinnedKey)
{
    QList<std::pair<SupervisorSummary, Outcome>> result;
    // The cap bounds both the lookups and the result: with a cap of 3, five summaries give three
    // outcomes and two give two.
    const qsizetype count = std::min(summaries.size(), SupervisorSummary::projectionCap);
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append({summaries[i], outcome(summaries[i], pinnedKey(summaries[i]))});
    return result;
}

bool isNoOp(const Outcome& outcome, bool flag) { return std::holds_alternative<AlreadyPinned>(outcome) && !flag; }

} // namespace quillmar::networking::supervisor_pinning
