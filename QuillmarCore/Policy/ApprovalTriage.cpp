#include "QuillmarCore/Policy/ApprovalTriage.h"

#include "QuillmarCore/Policy/ShellCharacters.h"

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
QVarLengthArray<QStringView, 16> triageOperands(std::span<const QStringView> words, size_t from)
{
    QVarLengthArray<QStringView, 16> out;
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
    // Only these tools read their operands.
    const bool reads = triageIn(kTriageTestSubcommandTools, head) || triageIn(kTriageTestTargetTools, head)
        || triageIn(kTriageScriptRunners, head);
    // "python -m unittest test": the module is the runner.
    if (!reads)
        return (head == u"python" || head == u"python3") && words.size() >= 3 && words[1] == u"-m"
            && (words[2] == u"unittest" || words[2] == u"pytest") && triageContains(words.subspan(3), u"test");
    const QVarLengthArray<QStringView, 16> operands = triageOperands(words, 1);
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
    return false;
}

} // namespace

namespace {

QString triageFamily(std::span<const QStringView> all)
{
    if (all.empty())
        return QStringLiteral("shell");
    if (triageContains(all, u"deploy") || all.front() == u"wrangler")
        return QStringLiteral("deploy");
    if (triageRunsTests(all))
        return QStringLiteral("test");
    if (triageContains(all, u"push"))
        return QStringLiteral("push");
    return QStringLiteral("shell");
}

} // namespace

bool ApprovalTriage::argumentsAreData(const QStringList& words)
{
    static constexpr std::array<QStringView, 6> printers = {u"echo", u"printf", u"grep", u"egrep", u"fgrep", u"rg"};
    // The command word, past assignments ("LC_ALL=C grep ..."); a wrapper in front of it makes
    // it another command.
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        if (triageIn(printers, word))
            return true;
        const qsizetype equals = word.indexOf(u'=');
        const bool assignment = equals > 0 && std::all_of(word.cbegin(), word.cbegin() + equals, [](QChar c) {
            return c == u'_' || (c.unicode() < 0x80 && c.isLetterOrNumber());
        }) && !word[0].isDigit();
        if (assignment)
            continue;
        return triageIn(printers, word);
    }
    return false;
}

QList<ShellRange> ApprovalTriage::dataQuotes(const QList<ShellRange>& quotedText, const QList<QStringList>& segments,
                                             const QList<qsizetype>& segmentStarts)
{
    QList<ShellRange> out;
    for (const ShellRange& range : quotedText) {
        // The simple command a quoted stretch belongs to is the last one begun before it.
        qsizetype owner = -1;
        for (qsizetype k = 0; k < segmentStarts.size() && k < segments.size(); ++k)
            if (segmentStarts[k] >= 0 && segmentStarts[k] <= range.start && (owner < 0 || segmentStarts[k] >= segmentStarts[owner]))
                owner = k;
        if (owner >= 0 && argumentsAreData(segments[owner]))
            out.append(range);
    }
    return out;
}

namespace {

// The text holds the name of a printer or searcher that reads quoted text as data.
bool triageNamesPrinter(QStringView text)
{
    static constexpr std::array<QStringView, 4> names = {u"echo", u"printf", u"rg", u"grep"};
    for (qsizetype i = 0; i < text.size(); ++i)
        for (QStringView name : names)
            if (text[i] == name.front() && text.sliced(i).startsWith(name))
                return true;
    return false;
}

} // namespace

QString ApprovalTriage::commandFamily(const QString& command)
{
    // Only quotes given to a printer are blanked out: without both there is nothing to read.
    const bool quoted = command.contains(u'\'') || command.contains(u'"') || command.contains(u'\\');
    if (!quoted || !triageNamesPrinter(command))
        return commandFamily(command, {}, 0);
    const ShellTokens tokens = ShellTokenizer::tokenize(command);
    return commandFamily(command, dataQuotes(tokens.quotedText, tokens.segments, tokens.segmentStarts), 0);
}

QString ApprovalTriage::commandFamily(const QString& command, const QList<ShellRange>& quotedText, qsizetype offset)
{
    QString lower = shell::lowered(command);
    // Quoted text is blanked out; the quotes themselves stay, so no word is made up of what
    // stood around it.
    const qsizetype end = offset + command.size();
    for (const ShellRange& range : quotedText) {
        const qsizetype from = std::max(range.start, offset);
        const qsizetype to = std::min(range.end, end);
        if (from >= to)
            continue;
        // The text is made the same size, so the ranges stay where they are.
        QChar* chars = lower.data();
        std::fill(chars + (from - offset), chars + (to - offset), QChar(u' '));
    }
    QVarLengthArray<QStringView, 32> words;
    const QStringView text = lower;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n';
        if (separator) {
            if (start >= 0)
                words.append(text.sliced(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return triageFamily(std::span<const QStringView>(words.constData(), size_t(words.size())));
}

QString ApprovalTriage::commandFamily(const QStringList& commandWords)
{
    // A command that may run its arguments is read from the words of its text, quoted ones
    // parted at their blanks too.
    const bool data = argumentsAreData(commandWords);
    // Most words hold nothing to lower: they are then read as they are.
    const bool lower = !shell::anyHasUpperOrWide(commandWords);
    QStringList lowered;
    if (!lower) {
        lowered.reserve(commandWords.size());
        for (const QString& word : commandWords)
            lowered.append(shell::lowered(word));
    }
    QVarLengthArray<QStringView, 32> words;
    for (const QString& word : lower ? commandWords : std::as_const(lowered)) {
        if (word.isEmpty())
            continue;
        if (data) {
            words.append(word);
            continue;
        }
        qsizetype start = -1;
        for (qsizetype i = 0; i <= word.size(); ++i) {
            const bool blank = i == word.size() || word[i] == u' ' || word[i] == u'\t' || word[i] == u'\n';
            if (blank && start >= 0)
                words.append(QStringView(word).sliced(start, i - start));
            if (blank)
                start = -1;
            else if (start < 0)
                start = i;
        }
    }
    return triageFamily(std::span<const QStringView>(words.constData(), size_t(words.size())));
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
