/*
 * Puts together the text that tells a bot who it is and how to behave, and decides whether a
 * proposed rule may join the agreed ones. render() starts from identity(), and without one there
 * is no text at all. agreedRules() and admits() both compare rules by ruleKey(), so a change to
 * that key alters which rules are listed and which are admitted.
 */
#include "QuillmarCore/Bots/BotSoul.h"

#include "models/Coding/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quillmar::bots::BotSoul {

namespace {

// Both limits are counted in characters and are themselves allowed.
constexpr qsizetype kShortestRule = 20;
constexpr qsizetype kLongestRule = 240;

// The text without a leading match of `pattern`; unchanged when the pattern does not compile.
QString withoutLeading(const QString& text, QStringView pattern)
{
    // The pattern must bring its own "^": a match further in would also cut off everything before
    // it.
    const QRegularExpression expression(pattern.toString(), QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid())
        return text;
    const QRegularExpressionMatch match = expression.match(text);
    return match.hasMatch() ? text.mid(match.capturedEnd()) : text;
}

// Removes marks and spaces from both ends in any mixture; a text of nothing else becomes empty.
QString trimmedOfMarks(const QString& text)
{
    const auto isMark = [](QChar c) { return c == u'.' || c == u'!' || c == u'?' || c == u' '; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isMark(text[start]))
        ++start;
    while (end > start && isMark(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<QString> identity(const QString& name, const QString& purpose)
{
    const QString trimmedName = text::trimmed(name);
    const QString trimmedPurpose = text::trimmed(purpose);
    if (trimmedName.isEmpty() || trimmedPurpose.isEmpty())
        return std::nullopt;
    return u"You are " + trimmedName + u". " + trimmedPurpose;
}

std::optional<QString> render(const QString& name, const QString& purpose, const QStringList& amendments)
{
    const std::optional<QString> opening = identity(name, purpose);
    if (!opening)
        return std::nullopt;
    QStringList blocks{*opening, kHouseStyle.toString(), kStandingRulesHeader.toString(), kStandingRules.toString()};
    if (const std::optional<QString> agreed = agreedRules(amendments))
        blocks.append(*agreed);
    return blocks.join(u"\n\n");
}

std::optional<QString> agreedRules(const QStringList& texts)
{
    QStringList lines;
    QSet<QString> seen;
    for (const QString& text : texts) {
        const QString trimmed = text::trimmed(text);
        if (trimmed.isEmpty())
            continue;
        // The key serves only to find repeats. The first wording is the one listed, so "Be brief."
        // followed by "be brief!" gives one line, "- Be brief."
        const QString key = ruleKey(trimmed);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        lines.append(u"- " + trimmed);
    }
    if (lines.isEmpty())
        return std::nullopt;
    // Keeps the last rules, those furthest on in the input. Repeats are already gone and the
    // header is added afterwards, so neither takes up a place.
    if (lines.size() > kMaxAgreedRules)
        lines = lines.mid(lines.size() - kMaxAgreedRules);
    lines.prepend(kAgreedRulesHeader.toString());
    return lines.join(u'\n');
}

// Reduces a rule to what makes it the same as another: "- Be brief!" loses its bullet, is
// lower-cased, then loses the end mark and gives "be brief".
QString ruleKey(const QString& text)
{
    // The bullet goes first, so a stamp before a bullet leaves the bullet in place.
    const QString unbulleted = withoutLeading(text, u"^[-*]\\s*");
    const QString unstamped = withoutLeading(unbulleted, u"^\\(\\d{4}-\\d\\d-\\d\\d\\)\\s*");
    return trimmedOfMarks(text::lowercased(text::trimmed(unstamped)));
}

bool admits(const QString& rule, const QStringList& existing)
{
    const QString proposal = text::trimmed(rule);
    const qsizetype length = text::characterCount(proposal);
    if (length < kShortestRule || length > kLongestRule)
        return false;
    if (!isOneSentence(proposal) || readsAsDrone(proposal) || readsAsWallOfRules(proposal))
        return false;
    const QString key = ruleKey(proposal);
    // With no existing rules this is true, so a proposal that passed the earlier tests is
    // admitted.
    return std::none_of(existing.cbegin(), existing.cend(), [&](const QString& other) { return ruleKey(other) == key; });
}

} // namespace quillmar::bots::BotSoul
