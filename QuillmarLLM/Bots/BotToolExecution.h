#pragma once
// What the bot's conversation loop executes its reading tools with: the limits on what a tool
// returns and the marker of a cut, the worker messages a "read_worker_log" call returns, the
// keyword search over lines of conversation (one list, or several named ones), the file a
// "read_document" call asks for, the one-line JSON of results and errors, and what a finished
// turn carries over to the next ones. Lengths are in user-perceived characters, and no cut
// splits one. Pure operations on what is handed in; any thread.

#include "QuillmarLLM/LLMMessage.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::bots::BotToolKit {

// Each worker message of a worker-log answer is cut to this.
inline constexpr qint64 logMessageCharacterLimit = 1200;
// The most characters of worker messages one answer holds.
inline constexpr qint64 logTotalCharacterLimit = 12000;
// Each tool result carried over to later turns is cut to this.
inline constexpr qint64 toolResultCharacterLimit = 4000;
// The cap for a document read in full; the reader applies it, none of these operations does.
inline constexpr qint64 largeReadCharacterLimit = 24000;

// The worker messages a call reads when it names no limit, and the most it may name.
inline constexpr qint64 defaultWorkerLogMessages = 12;
inline constexpr qint64 maxWorkerLogMessages = 40;

// Lines of one conversation, oldest first, under the name of its bot or session.
struct NamedLines {
    QString name;
    QStringList lines;
    friend bool operator==(const NamedLines&, const NamedLines&) = default;
};

// The words a search query ignores (the 48 search stopwords).
[[nodiscard]] const QSet<QString>& stopWords();

// How many worker messages a call reads: 12 when it names none, else between 1 and 40.
[[nodiscard]] qint64 workerLogLimit(std::optional<qint64> requested);
// The text unchanged when it is at most `maxCharacters` long; otherwise its first
// `maxCharacters` (none when negative) and the marker naming how many were left out.
[[nodiscard]] QString cut(const QString& text, qint64 maxCharacters);
// The marker of a cut that left out `omitted` characters.
[[nodiscard]] QString cutMarker(qint64 omitted);
// The newest worker messages, oldest first, each cut to the message limit, as many as fit the
// total limit counting back from the newest (which is always returned).
[[nodiscard]] QStringList workerLogTail(const QStringList& messages);
// The last `limit` lines, in their order, that hold (ignoring case) a word of the query of
// three or more characters that is no stop word; none when the query has no such word.
[[nodiscard]] QStringList search(const QString& query, const QStringList& lines, qint64 limit);
// The hits of each list in turn, at most `perListLimit` each and `totalLimit` in all, each
// written "[name] line".
[[nodiscard]] QStringList searchAcross(const QString& query, const QList<NamedLines>& lists, qint64 perListLimit,
                                       qint64 totalLimit);
// The file a model asked for, always one of `filenames`: the name equal to the trimmed query,
// else equal ignoring case, else the longest (first on equal lengths) that contains the query
// or is contained in it, ignoring case. None for a blank query, or one holding "/", "..", or a
// NUL: such a text names no file of the list and no place beside it.
[[nodiscard]] std::optional<QString> resolveFilename(const QString& query, const QStringList& filenames);

// The value as a JSON string, quotes included, "/" escaped as "\/".
[[nodiscard]] QString jsonString(const QString& value);
// A one-line JSON object of texts, its members in ascending order, no blanks. The keys are the
// program's own and written as they are.
[[nodiscard]] QString jsonObject(const QMap<QString, QString>& members);
// The object whose one member "error" holds the message.
[[nodiscard]] QString errorResult(const QString& message);

// What a finished turn leaves for the next ones: its assistant messages that call tools, their
// text emptied, and its tool results, each cut to the carried-over limit; then pruned with the
// standard pruner.
[[nodiscard]] QList<llm::LLMMessage> carryOver(const QList<llm::LLMMessage>& messages);

} // namespace quillmar::bots::BotToolKit
