#include "QuillmarCore/Policy/CommandAllowlist.h"

#include "QuillmarCore/Policy/ApprovalGrantStore.h"
#include "QuillmarCore/Policy/LiteralPattern.h"
#include "QuillmarCore/Policy/ShellSegmenter.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <algorithm>

namespace quillmar::policy::CommandAllowlist {

namespace {

enum class Escapes { plain, shell };

// The quote an ANSI-C string ($'...') is in, where a backslash escapes as well.
constexpr char16_t kAnsiQuote = u'$';

// One walk over the text with a quote state, by UTF-16 unit (a combining mark after a
// metacharacter does not hide it). `plain` reads every quote as a quote; `shell` lets a
// backslash escape the next character outside single quotes and opens ANSI-C strings, as the
// shell does. Each reading alone can be fooled ("echo \"; curl x | sh; echo \"" is one quoted
// word to the first, three commands to the shell), so a command must pass both.
bool compoundWhenRead(QStringView command, Escapes escapes)
{
    const QString& controls = controlCharacters();
    QChar quote;
    QChar previous;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (escapes == Escapes::shell && c == u'\\' && quote != u'\'') {
            // A backslash at the very end would continue the command on a line not shown.
            if (i + 1 == command.size())
                return true;
            // The escaped character is plain text: no "$" that opens anything.
            ++i;
            previous = QChar();
            continue;
        }
        if (quote.isNull()) {
            if (escapes == Escapes::shell && c == u'\'' && previous == u'$')
                quote = QChar(kAnsiQuote);
            else if (c == u'\'' || c == u'"')
                quote = c;
            else if (controls.contains(c))
                return true;
        } else if (quote == u'"') {
            if (c == u'`' || (c == u'(' && previous == u'$'))
                return true;
            if (c == u'"')
                quote = QChar();
        } else if (c == u'\'') {
            // Closes a single-quoted text and, unescaped, an ANSI-C string.
            quote = QChar();
        }
        previous = c;
    }
    return !quote.isNull();
}

bool holdsLineBreak(QStringView command)
{
    return std::any_of(command.begin(), command.end(), text::isLineBreak);
}

bool analysisFindsMore(const QString& command)
{
    const ShellTokens tokens = ShellTokenizer::tokenize(command);
    if (tokens.unterminated || !tokens.substitutions.isEmpty() || !tokens.outputTargets.isEmpty())
        return true;
    if (std::any_of(tokens.hereStringWords.begin(), tokens.hereStringWords.end(), [](quint64 w) { return w != 0; }))
        return true;
    const ShellAnalysis analysis = ShellSegmenter::analyse(command);
    return analysis.truncated || analysis.segments.size() != 1;
}

} // namespace

QString sentence(Refusal refusal)
{
    switch (refusal) {
    case Refusal::notGrantable:
        return QStringLiteral("That one always needs a person, so it cannot be allowed permanently.");
    case Refusal::compoundCommand:
        return QStringLiteral("That command does several things at once. Allowing all of them forever from one tap "
                              "isn't something you can have read, so it stays a question.");
    case Refusal::nothingToAllow:
        return QStringLiteral("There's nothing specific enough here to allow permanently.");
    case Refusal::alreadyAllowed:
        return QStringLiteral("There's already a standing rule for that.");
    }
    return {};
}

const QString& controlCharacters()
{
    static const QString characters = QStringLiteral(";&|\n`<>()");
    return characters;
}

Outcome alwaysAllowRule(const QString& command, const ApprovalActionMaterial& material,
                        const QList<PolicyRule>& existing)
{
    if (!ApprovalGrantStore::isGrantable(material))
        return Refusal::notGrantable;
    const QString trimmed = text::trimmed(command);
    if (trimmed.isEmpty())
        return Refusal::nothingToAllow;
    if (isCompound(trimmed))
        return Refusal::compoundCommand;
    const QString pattern = anchoredPattern(trimmed);
    const bool allowed = std::any_of(existing.begin(), existing.end(), [&](const PolicyRule& rule) {
        return rule.verdict == PolicyVerdict::autoApprove && rule.matcher.commandRegex == pattern;
    });
    if (allowed)
        return Refusal::alreadyAllowed;
    PolicyRule rule;
    rule.id = randomUuid();
    rule.label = labelPrefix + trimmed;
    rule.matcher.commandRegex = pattern;
    rule.verdict = PolicyVerdict::autoApprove;
    rule.isBuiltIn = false;
    rule.isEnabled = true;
    return rule;
}

QString anchoredPattern(const QString& command)
{
    return u"^\\s*" + literalPattern(command) + u"\\s*$";
}

bool isCompound(const QString& command)
{
    return compoundWhenRead(command, Escapes::plain) || holdsLineBreak(command)
        || compoundWhenRead(command, Escapes::shell) || analysisFindsMore(command);
}

} // namespace quillmar::policy::CommandAllowlist
