#include "QuillmarCore/Policy/ApprovalTriage.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <span>

namespace quillmar::policy {

namespace {

constexpr std::array<QStringView, 8> kTriageTestRunners = {u"pytest", u"jest",  u"vitest", u"mocha",
                                                           u"rspec",  u"tox",   u"ctest",  u"phpunit"};
// Build tools whose own first subcommand "test" runs the project's tests.
constexpr std::array<QStringView, 7> kTriageTestSubcommandTools = {u"cargo", u"go",      u"swift", u"mix",
                                                                   u"dotnet", u"flutter", u"bun"};
// Tools that take several targets or actions, any of which may be "test".
constexpr std::array<QStringView, 3> kTriageTestTargetTools = {u"make", u"rake", u"xcodebuild"};
// Package managers whose "test" or "run test" runs the package's test script.
constexpr std::array<QStringView, 3> kTriageScriptRunners = {u"npm", u"pnpm", u"yarn"};

template <std::size_t N>
bool triageIn(const std::array<QStringView, N>& set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

// The words from `from` on that are no options.
QList<QStringView> triageOperands(std::span<const QStringView> words, size_t from)
{
    QList<QStringView> out;
    for (size_t i = from; i < words.size(); ++i)
        if (!words[i].startsWith(u'-') && !words[i].startsWith(u'+'))
            out.append(words[i]);
    return out;
}

bool triageContains(std::span<const QStringView> words, QStringView word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The command word runs tests: a test runner, or a build tool given its own test
// subcommand. A later argument "test" makes no other program a test, and package runners
// that fetch and run code (npx, pnpm dlx, uvx, pipx run...) are never one.
bool triageRunsTests(std::span<const QStringView> words)
{
    const QStringView head = words.front();
    if (triageIn(kTriageTestRunners, head))
        return true;
    const QList<QStringView> operands = triageOperands(words, 1);
    if (operands.isEmpty())
        return false;
    if (triageIn(kTriageTestSubcommandTools, head))
        return operands.first() == u"test";
    if (triageIn(kTriageTestTargetTools, head))
        return operands.contains(u"test");
    if (triageIn(kTriageScriptRunners, head)) {
        if (operands.first() == u"test")
            return true;
        return (operands.first() == u"run" || operands.first() == u"run-script") && operands.size() >= 2
            && operands[1] == u"test";
    }
    if (head == u"python" || head == u"python3") {
        // "python -m unittest test": the module is the runner.
        return words.size() >= 3 && words[1] == u"-m" && (words[2] == u"unittest" || words[2] == u"pytest")
            && triageContains(words.subspan(3), u"test");
    }
    return false;
}

} // namespace

QString ApprovalTriage::commandFamily(const QString& command)
{
    // Most commands hold nothing to lower: the text is then shared, not copied.
    const bool lowered = std::all_of(command.begin(), command.end(), [](QChar c) {
        return c.unicode() < 0x80 && !(c >= u'A' && c <= u'Z');
    });
    const QString lower = lowered ? command : command.toLower();
    QVarLengthArray<QStringView, 32> words;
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
    const std::span<const QStringView> all(words.constData(), size_t(words.size()));
    if (triageContains(all, u"deploy") || all.front() == u"wrangler")
        return QStringLiteral("deploy");
    if (triageRunsTests(all))
        return QStringLiteral("test");
    if (triageContains(all, u"push"))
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
