#pragma once
// Puts an action into one of the six risk classes: tool calls by tool name, shell commands by
// fixed word lists and phrases over every simple command the segmenter finds (nested ones
// included), the most severe class winning. Never fails; a command nothing marks is `execute`,
// and so is at least one that could not be read to its end.
// A command that writes a file (an output redirection, tee into a file, find's and tree's
// output options) is at least `write`, whatever its command word, so no writing command passes
// for a read.

#include "QuillmarCore/Policy/ShellSegmenter.h"

#include "models/Approvals/RiskClass.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::policy::RiskClassifier {

[[nodiscard]] RiskClass classifyToolCall(QStringView toolName, const std::optional<QString>& command);
[[nodiscard]] RiskClass classifyCommand(const QString& text);

struct Assessment {
    RiskClass riskClass = RiskClass::execute;
    // Some command of the text writes a file: an output redirection to anything but the null
    // device or a standard stream, tee into a file, or a file-writing option.
    bool writesFiles = false;
    // The segmenter's limits cut the walk short: part of the text went unclassified.
    bool incomplete = false;
    // Simple commands found, nested ones included.
    qsizetype simpleCommands = 0;
    // Some simple command's command word is computed (see `ShellAnalysis::computedCommandWords`):
    // what it runs cannot be known from the text.
    bool computedCommand = false;
};
// Classes of simple commands already classified, for a caller that classifies many texts
// sharing commands (the pieces of one command); owned by that caller, used on one thread.
class SimpleCache {
public:
    using Entry = std::pair<RiskClass, bool>;

    [[nodiscard]] const Entry* find(const QString& segment) const
    {
        if (m_many.isEmpty()) {
            for (const auto& [text, entry] : m_few)
                if (text == segment)
                    return &entry;
            return nullptr;
        }
        const auto found = m_many.constFind(segment);
        return found == m_many.constEnd() ? nullptr : &*found;
    }

    void insert(const QString& segment, Entry entry)
    {
        // A few are looked through; more go into a table.
        if (m_many.isEmpty() && m_few.size() < 8) {
            m_few.append({segment, entry});
            return;
        }
        if (m_many.isEmpty())
            for (const auto& [text, known] : std::as_const(m_few))
                m_many.insert(text, known);
        m_many.insert(segment, entry);
    }

private:
    QList<std::pair<QString, Entry>> m_few;
    QHash<QString, Entry> m_many;
};

// The class together with the facts the policy engine needs besides it.
[[nodiscard]] Assessment assess(const QString& text, SimpleCache* cache = nullptr);
// The same from a text's shell analysis, when the caller has it already.
[[nodiscard]] Assessment assess(const ShellAnalysis& analysis, SimpleCache* cache = nullptr);
// The same for the commands of `analysis` that begin in `range` of the text analysed, and the
// redirections there: the assessment of that stretch alone, read from the whole's analysis
// (see `ShellSegmenter::coversRanges`); none where that cannot be done.
[[nodiscard]] std::optional<Assessment> assess(const ShellAnalysis& analysis, ShellRange range, SimpleCache* cache);

// One simple command written as text (its words parted at blanks and separators).
[[nodiscard]] RiskClass classifySimple(const QString& segment);
// Its class and whether it writes a file by its own options or as tee.
[[nodiscard]] std::pair<RiskClass, bool> classifySimpleWithWrites(const QString& segment);
// The same for a simple command as the tokenizer read it: its words, quotes removed (a quoted
// word stays one word, so the text in it is no command or option).
[[nodiscard]] std::pair<RiskClass, bool> classifyWordsWithWrites(const QStringList& words,
                                                                 SimpleCache* cache = nullptr);
// The same when the words joined with single spaces are at hand.
[[nodiscard]] std::pair<RiskClass, bool> classifyWordsWithWrites(const QStringList& words, const QString& joined,
                                                                 SimpleCache* cache);
[[nodiscard]] QStringList words(QStringView text);
// Over one simple command's lower-cased words (a word holding a blank is quoted text a printer
// or searcher was given, and is not read for phrases).
[[nodiscard]] bool isDestructive(const QStringList& words);
[[nodiscard]] bool isNetwork(const QStringList& words);
[[nodiscard]] bool isInstall(const QStringList& words);
[[nodiscard]] bool isReadOnly(const QStringList& words);
// The simple command runs a name-lookup or other network tool (host, dig, ping...).
[[nodiscard]] bool runsLookupTool(const QString& segment);
[[nodiscard]] bool runsLookupTool(const QStringList& words);
[[nodiscard]] bool isReadOnlySystemCommand(QStringView head, const QStringList& commandWords);

// Some output redirection of one command text (its nested commands aside) writes a file.
[[nodiscard]] bool writesThroughRedirection(QStringView text);
// Some of these redirection targets (see `ShellTokens::outputTargets`) is a file.
[[nodiscard]] bool writesToFile(const QStringList& outputTargets);
// The simple command (lower-cased words) writes a file by its own options or as tee.
[[nodiscard]] bool writesFileByOption(const QStringList& words);

} // namespace quillmar::policy::RiskClassifier
