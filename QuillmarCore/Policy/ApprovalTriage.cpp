#include "QuillmarCore/Policy/ApprovalTriage.h"

#include <array>

namespace quillmar::policy {

namespace {

constexpr std::array<QStringView, 8> kTriageTestRunners = {u"pytest", u"jest",  u"vitest", u"mocha",
                                                           u"rspec",  u"tox",   u"ctest",  u"phpunit"};
constexpr std::array<QStringView, 15> kTriageBuildTools = {
    u"npm", u"pnpm", u"yarn", u"bun", u"swift", u"cargo", u"go", u"make", u"rake", u"mix", u"dotnet",
    u"flutter", u"python", u"python3", u"xcodebuild"};

template <std::size_t N>
bool triageIn(const std::array<QStringView, N>& set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

} // namespace

QString ApprovalTriage::commandFamily(const QString& command)
{
    const QString lower = command.toLower();
    QList<QStringView> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= lower.size(); ++i) {
        const bool separator = i == lower.size() || lower[i] == u' ' || lower[i] == u'\t' || lower[i] == u'\n';
        if (separator) {
            if (start >= 0)
                words.append(QStringView(lower).sliced(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (words.isEmpty())
        return QStringLiteral("shell");
    if (words.contains(u"deploy") || words.first() == u"wrangler")
        return QStringLiteral("deploy");
    if (triageIn(kTriageTestRunners, words.first()))
        return QStringLiteral("test");
    if (triageIn(kTriageBuildTools, words.first()) && words.sliced(1).contains(u"test"))
        return QStringLiteral("test");
    if (words.contains(u"push"))
        return QStringLiteral("push");
    return QStringLiteral("shell");
}

std::optional<ApprovalDecision> ApprovalTriage::expiryDecision(const ApprovalRequest& request, Date now,
                                                               const DeviceID& decidedBy)
{
    if (!request.expiresAt || *request.expiresAt > now)
        return std::nullopt;
    ApprovalDecision decision;
    decision.requestID = request.id;
    decision.verdict = ApprovalDecision::Verdict::reject;
    decision.decidedBy = decidedBy;
    decision.decidedAt = now;
    decision.biometricsSatisfied = false;
    return decision;
}

QList<ApprovalDecision> ApprovalTriage::expiredDecisions(const QList<ApprovalRequest>& requests, Date now,
                                                         const DeviceID& decidedBy)
{
    QList<ApprovalDecision> out;
    for (const ApprovalRequest& request : requests)
        if (auto decision = expiryDecision(request, now, decidedBy))
            out.append(*decision);
    return out;
}

} // namespace quillmar::policy
