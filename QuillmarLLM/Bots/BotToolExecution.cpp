/*
 * Carries out the text work behind the bot's reading tools: it bounds logs and results, searches
 * lines by keyword, matches file names and writes one-line JSON. Everything that shortens text
 * goes through cut, so a shortened text says how much is gone. searchAcross is built on search,
 * and errorResult on jsonObject and jsonString. carryOver works on a finished turn, keeping its
 * tool calls and shortened results before handing them to the pruner.
 */
#include "QuillmarLLM/Bots/BotToolExecution.h"

#include "QuillmarLLM/Bots/ToolResultPruner.h"

#include "QuillmarCore/Bots/WordSplitter.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::bots::BotToolKit {

using llm::LLMMessage;
using llm::LLMRole;

namespace {

// The shortest query word a search looks for.
constexpr qsizetype kShortestSearchWord = 3;

// The query's words a search looks for, lower-cased.
QStringList searchWords(const QString& query)
{
    // Lower-casing comes before splitting, so the stop-word and duplicate checks see one form:
    // "Budget budget" yields a single word. An empty result makes search return nothing instead of
    // every line.
    QStringList kept;
    for (const QString& word : wordSplitter(text::lowercased(query))) {
        if (text::characterCount(word) >= kShortestSearchWord && !stopWords().contains(word) && !kept.contains(word))
            kept.append(word);
    }
    return kept;
}

// Whether a model's file name could reach past the list's names: a path, a step up, a NUL.
bool namesAPath(const QString& name)
{
    return name.contains(u'/') || name.contains(u"..") || name.contains(QChar(u'\0'));
}

} // namespace

const QSet<QString>& stopWords()
{
    return searchStopwords();
}

qint64 workerLogLimit(std::optional<qint64> requested)
{
    if (!requested)
        return defaultWorkerLogMessages;
    // A request for 0 reads 1 message and one for 100 reads 40.
    return std::clamp<qint64>(*requested, 1, maxWorkerLogMessages);
}

QString cutMarker(qint64 omitted)
{
    return QStringLiteral("\n[\u2026 cut here: ") + QString::number(omitted) + QStringLiteral(" more characters not shown]");
}

QString cut(const QString& text, qint64 maxCharacters)
{
    const qint64 length = text::characterCount(text);
    if (length <= maxCharacters)
        return text;
    // The marker comes on top of the limit: 1300 characters cut at 1200 give the first 1200 plus a
    // marker naming 100, so the result is longer than maxCharacters.
    const qint64 kept = std::max<qint64>(maxCharacters, 0);
    return text::prefixCharacters(text, kept) + cutMarker(length - kept);
}

QStringList workerLogTail(const QStringList& messages)
{
    QStringList taken;
    qint64 total = 0;
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        const QString shown = cut(*message, logMessageCharacterLimit);
        const qint64 length = text::characterCount(shown);
        // The walk stops at the first message that does not fit instead of trying older, shorter
        // ones, so the result has no gaps. With messages of 1000 characters, twelve reach exactly
        // 12000 and the thirteenth ends it. Lengths are taken after the cut, marker included.
        if (!taken.isEmpty() && total + length > logTotalCharacterLimit)
            break;
        taken.append(shown);
        total += length;
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

QStringList search(const QString& query, const QStringList& lines, qint64 limit)
{
    const QStringList words = searchWords(query);
    if (words.isEmpty() || limit <= 0)
        return {};
    QStringList hits;
    for (const QString& line : lines) {
        const QString lowered = text::lowercased(line);
        // One matching word is enough, and it may sit inside a longer one: "port" also finds
        // "report".
        if (std::any_of(words.cbegin(), words.cend(), [&](const QString& word) { return lowered.contains(word); }))
            hits.append(line);
    }
    // Lines come oldest first, so dropping from the front keeps the newest: five hits with a limit
    // of 3 lose the first two.
    if (hits.size() > limit)
        hits.remove(0, hits.size() - limit);
    return hits;
}

QStringList searchAcross(const QString& query, const QList<NamedLines>& lists, qint64 perListLimit, qint64 totalLimit)
{
    QStringList collected;
    for (const NamedLines& list : lists) {
        for (const QString& hit : search(query, list.lines, perListLimit))
            collected.append(u'[' + list.name + u"] " + hit);
        // Checked after a whole list, so the total can overshoot. With 5 per list and 8 in all,
        // two full lists give 10 lines, and the resize below keeps the first 8. Earlier lists
        // therefore take precedence.
        if (collected.size() >= totalLimit)
            break;
    }
    if (collected.size() > totalLimit)
        collected.resize(std::max<qint64>(totalLimit, 0));
    return collected;
}

std::optional<QString> resolveFilename(const QString& query, const QStringList& filenames)
{
    const QString wanted = text::trimmed(query);
    if (wanted.isEmpty() || namesAPath(wanted))
        return std::nullopt;
    for (const QString& name : filenames) {
        if (name == wanted)
            return name;
    }
    const QString lowered = text::lowercased(wanted);
    for (const QString& name : filenames) {
        if (text::lowercased(name) == lowered)
            return name;
    }
    // Longest first, because a query such as "the network-report.md file" contains both
    // "report.md" and "network-report.md", and the more specific name should win. The stable sort
    // leaves names of equal length in list order.
    QStringList longestFirst = filenames;
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [](const QString& a, const QString& b) {
        return text::characterCount(a) > text::characterCount(b);
    });
    for (const QString& name : longestFirst) {
        // Every text contains the empty one, so an empty name would match any query.
        if (name.isEmpty())
            continue;
        const QString loweredName = text::lowercased(name);
        if (loweredName.contains(lowered) || lowered.contains(loweredName))
            return name;
    }
    return std::nullopt;
}

QString jsonString(const QString& value)
{
    try {
        QByteArray encoded = encodeJson(value);
        // The JSON writer leaves "/" as it is; outside an escape, which never holds one, each "/"
        // is escaped here as a serializer in its default options writes it.
        encoded.replace('/', QByteArrayView("\\/"));
        return QString::fromUtf8(encoded);
    } catch (const EncodingError&) {
        // A text the encoder rejects becomes an empty JSON string, so the object around it stays
        // well formed.
        return QStringLiteral("\"\"");
    }
}

QString jsonObject(const QMap<QString, QString>& members)
{
    QStringList entries;
    entries.reserve(members.size());
    for (auto member = members.cbegin(); member != members.cend(); ++member)
        entries.append(u'"' + member.key() + QStringLiteral("\":") + jsonString(member.value()));
    // QMap already iterates in its own key order; this sort makes text::compareScalars decide the
    // order of the finished entries instead.
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    return u'{' + entries.join(u',') + u'}';
}

QString errorResult(const QString& message)
{
    return jsonObject({{QStringLiteral("error"), message}});
}

QList<LLMMessage> carryOver(const QList<LLMMessage>& messages)
{
    QList<LLMMessage> kept;
    for (const LLMMessage& message : messages) {
        // User messages, system messages and plain assistant replies are left out. Message order
        // and call ids stay untouched, so each kept result still follows the call it answers.
        if (message.role == LLMRole::assistant && !message.toolCalls.isEmpty()) {
            LLMMessage calls = message;
            calls.content.clear();
            kept.append(std::move(calls));
        } else if (message.role == LLMRole::tool) {
            LLMMessage result = message;
            result.content = cut(result.content, toolResultCharacterLimit);
            kept.append(std::move(result));
        }
    }
    return ToolResultPruner::standard.prune(std::move(kept));
}

} // namespace quillmar::bots::BotToolKit
