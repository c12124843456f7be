#pragma once
// Reads approval rules written as Markdown bullets ("- never: /rm\s+-rf/") from the user's
// policy file ("~/.quillmar/policy.md") or from the policy sections of a worker's AGENTS.md,
// and turns each directive into a `PolicyRule`.
//
// A worker's AGENTS.md lies in a folder the agent itself writes, often a cloned repository:
// rules read from it may refuse or ask, never approve, and the file is read only when it is a
// regular file of at most 1 MiB inside the worker's folder.
//
// Pure text processing over constant tables, callable from any thread.

#include "models/Approvals/PolicyRule.h"
#include "models/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillmar::policy {

enum class PolicyFileErrorCode {
    missing,
    unreadable,
    notUtf8,
    // A folder, a FIFO, a device or a socket.
    notRegularFile,
    tooLarge,
    // A link out of the worker's folder.
    outsideFolder,
};

class PolicyFileError : public ErrorWithCode<PolicyFileErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class AgentsPolicyLoader {
public:
    // The most rules read from one text.
    static constexpr int maxRules = 64;
    // The largest AGENTS.md read.
    static constexpr qint64 maxAgentsFileBytes = qint64(1) << 20;

    static constexpr QStringView policyFileLabelPrefix = u"policy.md: ";
    static constexpr QStringView agentsLabelPrefix = u"AGENTS.md: ";
    // In the policy file, a comment line "# label: …" right above a directive names its rule
    // (the prefix and the first 80 characters of the name) in place of the directive's text.
    // Only the user's own file names its rules: an AGENTS.md rule is always shown as written.
    static constexpr QStringView labelCommentPrefix = u"# label:";
    // The name such a line gives, trimmed; none for any other line (given trimmed).
    [[nodiscard]] static std::optional<QString> labelComment(const QString& line);

    struct LoadResult {
        QList<PolicyRule> rules;
        // For the user, in text order.
        QStringList warnings;

        friend bool operator==(const LoadResult&, const LoadResult&) = default;
    };

    // How a target was read, in the order the forms are tried.
    enum class TargetForm { regex, quotedLiteral, riskClass, actionKind, literal };

    struct Target {
        PolicyRule::Matcher matcher;
        TargetForm form = TargetForm::literal;
        std::optional<QString> warning;
    };

    struct Directive {
        PolicyRule rule;
        std::optional<QString> warning;
        // The verb phrase as the table spells it, and how the target was read.
        QString verb;
        TargetForm form = TargetForm::literal;
    };

    // The file read as a policy file, or as an AGENTS.md. A file that cannot be read (missing,
    // unreadable, not UTF-8, not a regular file; for AGENTS.md also larger than
    // `maxAgentsFileBytes` or reached through a link leading out of its folder) throws
    // `PolicyFileError` and gives no rules: the caller keeps the rules it has.
    [[nodiscard]] static LoadResult loadPolicyFile(const QString& path);
    [[nodiscard]] static LoadResult loadAgentsFile(const QString& path);

    [[nodiscard]] static QList<PolicyRule> parsePolicyFile(const QString& text);
    [[nodiscard]] static LoadResult parsePolicyFileResult(const QString& text);
    // Parses `text` as a policy file now and keeps the result, which `parsePolicyFileResult`
    // of the same text then gives (a parse of any text waits while this one runs): a program
    // that knows the text it will most likely read does the parse, most of it the patterns'
    // compiling, on a thread of its own while it starts. One text is kept, the last prepared.
    static void prepareParse(const QString& text);
    [[nodiscard]] static QList<PolicyRule> parseAgents(const QString& text);
    [[nodiscard]] static LoadResult parseAgentsResult(const QString& text);

    // Whether a heading line opens a policy section of an AGENTS.md.
    [[nodiscard]] static bool isPolicyHeading(const QString& heading);
    // The text of a bullet item ("- ", "* " or "+ " and the rest, trimmed), given a trimmed line.
    [[nodiscard]] static std::optional<QString> bulletItem(const QString& line);
    // The rule a bullet item makes, labelled with the prefix, or none when it is no directive.
    [[nodiscard]] static std::optional<Directive> parseDirective(const QString& item, QStringView labelPrefix);
    [[nodiscard]] static Target parseTarget(const QString& target);
    // The first 16 bytes of the SHA-256 digest of the text's UTF-8 form.
    [[nodiscard]] static QUuid ruleID(const QString& text);

    // Whether a rule pattern uses what the rules' pattern syntax does not offer: backtracking
    // verbs ("(*ACCEPT)"), callouts or recursion. Such a pattern counts as one that does not
    // compile.
    [[nodiscard]] static bool hasUnsupportedConstruct(QStringView pattern);
};

} // namespace quillmar::policy
