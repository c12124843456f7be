#pragma once
// Works on one simple command (a word list from the tokenizer): finds its command word past
// assignments, keywords and redirections, looks through wrapper commands (sudo, env, nice,
// timeout...) and lists the command texts it carries to be run elsewhere (a shell's -c string,
// eval, env's split string, xargs, find -exec, coproc, and the programs ripgrep runs).

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace quillmar::policy {

using ShellWords = std::span<const QString>;

enum class RedirectionKind { none, separateTarget, attachedTarget };

namespace CommandWrappers {

using OptionSet = std::span<const QStringView>;

// "A=1", "_x2=", "PATH=/bin": a name, then "=".
[[nodiscard]] bool isAssignment(QStringView word);
[[nodiscard]] RedirectionKind redirectionKind(QStringView word);
// Index of the command word; the list's size or more when the segment has none.
[[nodiscard]] qsizetype commandWordIndex(ShellWords words);
// The text after the last "/".
[[nodiscard]] QString baseName(const QString& word);
[[nodiscard]] QStringView baseNameView(QStringView word);
// Index of the first word after the options from `start` (may exceed the size by one).
[[nodiscard]] qsizetype skipOptions(ShellWords words, qsizetype start, OptionSet valued);

struct SplitString {
    std::optional<QString> value;
    qsizetype afterIndex; // the words after the option start here
};
[[nodiscard]] SplitString splitStringValue(ShellWords words, qsizetype index);
// Index of env's first split-string word ("-S...", "--split-string..."), if any.
[[nodiscard]] std::optional<qsizetype> splitStringIndex(ShellWords words);
// The words env's split string runs (tokenised): none without a split-string word.
[[nodiscard]] std::optional<QStringList> splitStringWords(ShellWords words);

// The command a simple command carries past assignments, keywords, redirections and the
// chain of wrappers in front of it: the one walk every reader of wrappers uses.
struct Unwrapped {
    // From the carried command word on; empty when nothing runs.
    ShellWords command;
    // Index of that word in the words given, or -1 when it came from env's split string.
    qsizetype index = -1;
    // "command -v x", "sudo -l x": x is only named, not run.
    bool namesOnly = false;
};
struct UnwrapOptions {
    // Follow env's split string (its words are kept in `held`, which must outlive the result);
    // without it, the string is an option value like any other.
    QStringList* held = nullptr;
    // Follow "builtin" (to eval, echo, printf...).
    bool builtin = false;
    // Stop at a command that runs a command string of its own (a shell, eval, env's split
    // string, su -c, flock's -c, watch...), even one that is a wrapper as well.
    bool stopAtCommandString = false;
    // Called with each wrapper the walk passes that runs what it wraps (none once one only
    // names it, as "sudo -l" does): its name and its option words before the command.
    const std::function<void(QStringView name, ShellWords options)>* onWrapper = nullptr;
};
[[nodiscard]] Unwrapped unwrap(ShellWords words, UnwrapOptions options = {});

// Position (offset-based) of the command that actually runs past wrappers, or none.
[[nodiscard]] std::optional<qsizetype> effectiveCommandIndex(ShellWords words, qsizetype offset = 0);
// Command texts the segment carries as arguments, in order.
[[nodiscard]] QStringList innerCommands(ShellWords words);
// The words the segment runs: from its effective command word on (past assignments, keywords,
// redirections and wrappers), its redirections left out. Empty when it runs no command.
[[nodiscard]] QStringList effectiveCommand(ShellWords words);

// Option tables other parts of the analysis share.
[[nodiscard]] OptionSet envValuedOptions();
[[nodiscard]] OptionSet sudoValuedOptions();
[[nodiscard]] OptionSet shellValuedOptions();
[[nodiscard]] bool isShellName(QStringView name);
[[nodiscard]] bool contains(OptionSet set, QStringView word);

// The value-taking options of a wrapper that runs the command after its options, or none when
// `name` is no such wrapper. `extraWords` is one for timeout's duration.
struct WrapperOptions {
    OptionSet valued;
    int extraWords = 0;
    bool skipsAssignments = false;
};
[[nodiscard]] std::optional<WrapperOptions> wrapperOptions(QStringView name);
// Where the wrapped command starts in `rest` (the words after the wrapper word).
[[nodiscard]] qsizetype wrappedCommandStart(ShellWords rest, const WrapperOptions& options);

} // namespace CommandWrappers

[[nodiscard]] inline ShellWords shellWords(const QStringList& list) { return {list.constData(), size_t(list.size())}; }
[[nodiscard]] inline ShellWords dropFirst(ShellWords words, qsizetype count)
{
    if (count >= qsizetype(words.size()))
        return {};
    return words.subspan(size_t(count));
}
[[nodiscard]] QString joinWords(ShellWords words);
// A word that shell text must quote to read back as itself: empty, or holding a blank, a quote,
// a backslash, a substitution or a separator (a redirection such as "2>&1" is written as it is).
[[nodiscard]] bool needsQuoting(QStringView word);
// The words as shell text that the tokenizer reads back as the same words: those that need it
// single-quoted, the others as they are.
[[nodiscard]] QString shellText(ShellWords words);

} // namespace quillmar::policy
