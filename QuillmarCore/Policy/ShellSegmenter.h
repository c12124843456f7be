#pragma once
// Reduces a shell command to the flat, ordered list of every simple command the policy should
// judge, nested ones included (substitutions, -c strings, wrappers, xargs, find -exec, texts
// printed into a shell, here-strings, variables used as command words). Bounded: at most
// 64 texts, nested commands followed to a depth of 8.

#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::policy {

struct ShellAnalysis {
    // Each simple command as its words joined with single spaces.
    QStringList segments;
    // Parallel to `segments`: its words as the tokenizer read them.
    QList<QStringList> segmentWords;
    // Other readings of the simple commands, joined the same way, for the policy to judge as
    // well: a command with assignments, redirections or wrappers around the command it runs,
    // that command alone (`CommandWrappers::effectiveCommand`), so its start is seen; a command
    // with parameter expansions ("$x", "${x}"), the same with them empty, as an unset
    // variable leaves it ("find . -delete$x" deletes).
    QStringList commandVariants;
    // Parallel to `commandVariants`: their words.
    QList<QStringList> commandVariantWords;
    // Where the text itself parts into commands (`ShellTokens::separators`), and the text it
    // takes literally inside quotes (`ShellTokens::quotedText`).
    QList<ShellSeparator> separators;
    QList<ShellRange> quotedText;
    // Every nested command text the walk visited, in visiting order, as written.
    QStringList nestedTexts;
    // Parallel to `nestedTexts`: where the walk of each (its own nested texts included) put its
    // segments and output targets (start and end indices of each list).
    struct Span {
        qsizetype segmentsStart = 0;
        qsizetype segmentsEnd = 0;
        qsizetype targetsStart = 0;
        qsizetype targetsEnd = 0;
    };
    QList<Span> nestedSpans;
    // The targets of the output redirections of every text the walk read (see
    // `ShellTokens::outputTargets`).
    QStringList outputTargets;
    // Parallel to `segments`: the word the simple command runs (past assignments, redirections
    // and wrappers) is computed — empty, or made by a substitution or a parameter expansion —
    // so its text says nothing of the program that runs. It ends at the last such command
    // (most commands have none, and the list is then empty).
    QList<bool> computedCommandWords;
    // Parallel to `segments` the same way: some other word holds a substitution or a
    // parameter expansion.
    QList<bool> computedArguments;
    // Parallel to `segments` and to `outputTargets`: where each simple command, and each
    // redirection's operator, stands in the text analysed (-1 for those of nested texts).
    QList<qsizetype> segmentStarts;
    QList<qsizetype> outputTargetStarts;
    // True when a limit cut the walk short, or a quote or substitution was left open: some
    // command in the text may have gone unlisted.
    bool truncated = false;
};

namespace ShellSegmenter {

inline constexpr qsizetype kMaxTexts = 64;
inline constexpr int kMaxDepth = 8;

[[nodiscard]] QStringList segments(const QString& text);
[[nodiscard]] ShellAnalysis analyse(const QString& text);
// The same without `commandVariants`, for a caller that only classifies the commands.
[[nodiscard]] ShellAnalysis analyseCommands(const QString& text);
// The analysis of the nested text at `index` of an analysis the limits did not cut short, as
// `analyse` would give it, taken from the walk already done; none when it was cut short.
[[nodiscard]] std::optional<ShellAnalysis> nestedAnalysis(const ShellAnalysis& analysis, qsizetype index);
// Whether the commands of a stretch of the text analysed that holds whole commands (as between
// two separators) are those of the analysis that begin there (`segmentStarts`), with the
// redirections there (`outputTargetStarts`), as `analyse` would give them for that stretch
// alone: not when the text nests other texts or the walk was cut short.
[[nodiscard]] bool coversRanges(const ShellAnalysis& analysis);
// The command texts nested in `text` one level down.
[[nodiscard]] QStringList nestedCommands(const QString& text, const ShellTokens& tokens);

} // namespace ShellSegmenter

} // namespace quillmar::policy
