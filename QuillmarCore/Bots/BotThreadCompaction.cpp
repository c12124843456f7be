#include "QuillmarCore/Bots/BotThreadCompaction.h"

#include "models/Coding/Text.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace quillmar::bots::BotThreadCompaction {

namespace {

constexpr QStringView kMarkerOpening = u"<!-- covers: ";
constexpr QStringView kMarkerClosing = u" -->";
constexpr qsizetype kShortestSummary = 16;

const QString* textOf(const ChatMessage& message)
{
    const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
    return text ? &text->text : nullptr;
}

// An optional sign and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimal(QStringView value)
{
    bool negative = false;
    if (!value.isEmpty() && (value.front() == u'+' || value.front() == u'-')) {
        negative = value.front() == u'-';
        value = value.mid(1);
    }
    if (value.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds the lowest value too.
    std::int64_t accumulated = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (accumulated < (lowest + digit) / 10)
            return std::nullopt;
        accumulated = accumulated * 10 - digit;
    }
    if (negative)
        return accumulated;
    if (accumulated == lowest)
        return std::nullopt;
    return -accumulated;
}

} // namespace

qsizetype contextChars(const QList<ChatMessage>& messages, const QString& summary, qsizetype overhead)
{
    qsizetype total = text::characterCount(summary) + overhead;
    for (const ChatMessage& message : messages) {
        if (const QString* text = textOf(message))
            total += text::characterCount(*text);
    }
    return total;
}

std::optional<Plan> plan(const QList<ChatMessage>& messages, const QString& summary, qsizetype overhead,
                         qsizetype budget, qsizetype keepCount)
{
    if (budget < 1 || messages.size() <= keepCount || contextChars(messages, summary, overhead) <= budget)
        return std::nullopt;
    const qsizetype kept = std::max<qsizetype>(keepCount, 0);
    Plan planned{messages.first(messages.size() - kept), messages.last(kept)};
    const bool foldsText = std::any_of(planned.fold.cbegin(), planned.fold.cend(), [](const ChatMessage& message) {
        const QString* text = textOf(message);
        return text && !text->isEmpty();
    });
    if (!foldsText)
        return std::nullopt;
    return planned;
}

const QString& systemPrompt()
{
    static const QString prompt = QStringList{
        QStringLiteral("You maintain a running summary of one long-lived conversation between a person and their"),
        QStringLiteral("assistant, so the assistant can keep its footing after the earliest exchanges scroll out of"),
        QStringLiteral("its context window."),
        QString(),
        QStringLiteral("You are given the summary so far (possibly empty) and the exchanges that are about to be"),
        QStringLiteral("dropped. Return the UPDATED summary and nothing else \u2014 no preamble, no headings, no bullet"),
        QStringLiteral("list unless the content is genuinely a list."),
        QString(),
        QStringLiteral("Rules:"),
        QStringLiteral("- Write plain prose in the third person about what was discussed, decided, and asked for."),
        QStringLiteral("- A summary is a structured brief, not a recap: cover, in this order and only where the"),
        QStringLiteral("  exchanges give you something, the GOAL the person is after, the CONSTRAINTS they set, the"),
        QStringLiteral("  PROGRESS so far, the DECISIONS made and why, the FILES, names and numbers in play, and"),
        QStringLiteral("  what comes NEXT. A reader picking the thread up cold should know where it stands."),
        QStringLiteral("- KEEP what is still load-bearing: decisions, names, numbers, paths, versions, preferences,"),
        QStringLiteral("  and anything the person asked the assistant to do or not do. Drop pleasantries, restatements,"),
        QStringLiteral("  and anything already superseded by a later exchange."),
        QStringLiteral("- When a later exchange CONTRADICTS the existing summary, the later one wins and the summary"),
        QStringLiteral("  says the current state, not the history of the disagreement."),
        QStringLiteral("- Never invent. If the exchanges do not say something, it is not in the summary."),
        u"- Stay under " + QString::number(kSummaryLimit)
            + u" characters. If you are near the limit, compress the oldest",
        QStringLiteral("  material further rather than dropping the newest."),
    }.join(u'\n');
    return prompt;
}

QString userPrompt(const QString& summary, const QList<ChatMessage>& exchanges)
{
    QString prompt;
    if (!text::isBlank(summary))
        prompt += u"SUMMARY SO FAR:\n" + summary + u"\n\n";
    prompt += u"EXCHANGES TO FOLD IN (oldest first):\n";
    for (const ChatMessage& exchange : exchanges) {
        const QString* text = textOf(exchange);
        if (!text || text::trimmedSpacesAndTabs(*text).isEmpty())
            continue;
        const QStringView role = exchange.author.isWorker() ? QStringView(u"Assistant") : QStringView(u"User");
        prompt += role + u": " + *text + u"\n\n";
    }
    prompt += u"Return the updated summary.";
    return prompt;
}

std::optional<QString> acceptSummary(const std::optional<QString>& reply)
{
    if (!reply)
        return std::nullopt;
    const QString trimmed = text::trimmed(*reply);
    if (text::characterCount(trimmed) < kShortestSummary)
        return std::nullopt;
    return text::prefixCharacters(trimmed, kSummaryLimit);
}

QString stamp(const QString& summary, std::int64_t covers)
{
    return kMarkerOpening + QString::number(std::max<std::int64_t>(covers, 0)) + kMarkerClosing + u"\n\n"
        + text::trimmed(summary);
}

std::int64_t coveredCount(const QString& stored)
{
    const QStringView line = QStringView(stored).left(stored.indexOf(u'\n'));
    if (!line.startsWith(kMarkerOpening) || !line.endsWith(kMarkerClosing))
        return 0;
    const qsizetype between = line.size() - kMarkerOpening.size() - kMarkerClosing.size();
    if (between <= 0)
        return 0;
    const QString value = text::trimmedSpacesAndTabs(line.mid(kMarkerOpening.size(), between).toString());
    const std::optional<std::int64_t> count = decimal(value);
    return count && *count > 0 ? *count : 0;
}

std::int64_t coveredCount(const QString& stored, qsizetype messageCount)
{
    const std::int64_t count = coveredCount(stored);
    return count <= messageCount ? count : 0;
}

QString body(const QString& stored)
{
    const qsizetype lineFeed = stored.indexOf(u'\n');
    if (lineFeed >= 0 && stored.startsWith(kMarkerOpening))
        return text::trimmed(stored.mid(lineFeed + 1));
    return text::trimmed(stored);
}

} // namespace quillmar::bots::BotThreadCompaction
