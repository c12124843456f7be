#pragma once
// The hard floor: shell commands refused outright, whatever the rules, the risk ladder or a
// standing grant say. Before matching it undoes the usual tricks that hide a command from a
// pattern (terminal escapes, compatibility characters, line continuations, backslash escapes,
// empty quotes, $IFS). Most rules are matched at the start of each command the text runs, as the
// tokenizer reads it past any wrappers (in substitutions and carried command strings too), so
// a dangerous command that is only mentioned in quotes is not taken for one that runs; the two
// that may stand anywhere look at a copy with quoted text blanked out, unless the command hands
// its arguments to a shell again. Nothing can switch the floor off.

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::policy::ApprovalFloor {

struct Rule {
    QString pattern;
    QString reason;
    // Matched against the quote-masked text, unless the command invokes a reinterpreter.
    bool quoteMasked = false;
};

struct Block {
    QString reason;
    friend bool operator==(const Block&, const Block&) = default;
};

// The twelve rules in table order (each pattern as it would be found in the whole text; the
// floor matches the part after the command lead-in at each command's start).
[[nodiscard]] const QList<Rule>& rules();
// The command names that read their arguments as shell text again.
[[nodiscard]] bool isReinterpreter(QStringView commandName);

[[nodiscard]] std::optional<QString> blockReason(const QString& text);
[[nodiscard]] std::optional<Block> check(const QString& text);

struct Inspection {
    std::optional<QString> reason;
    // A search could not finish (its match limit ran out), so the floor cannot vouch for the
    // text; callers must not approve it on their own.
    bool incomplete = false;
};
[[nodiscard]] Inspection inspect(const QString& text);

// Steps of the check, open for tests.
[[nodiscard]] QString normalized(const QString& text, bool* incomplete = nullptr);
// Some command of the text (past wrappers, substitutions included) reads its arguments as
// shell text again.
[[nodiscard]] bool invokesReinterpreter(QStringView text);
// The text with what the shell takes literally inside quotes blanked out (see
// `ShellTokens::quotedText`): the quotes and the substitutions stay.
[[nodiscard]] QString maskQuotedText(QStringView text);

} // namespace quillmar::policy::ApprovalFloor
