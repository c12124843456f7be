#pragma once
// The outcome of a command run in a cloud sandbox: the bridge's server-sent event stream read
// into events and folded into one outcome, the sentence the user sees when the run did not
// succeed, and the check of the workspace-relative paths of the bridge's file routes. Pure:
// text in, values out; no input or output, no state, no settings.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace quillmar::sandboxrules::SandboxExec {

// One event of the stream. Equal when the case and its payload are equal (the fields a case
// does not use stay empty).
struct Event {
    enum class Kind { stdout, stderr, exit, failure };

    Kind kind = Kind::stdout;
    // `stdout` and `stderr`: the decoded chunk.
    QByteArray bytes;
    // `exit`: the command's exit status.
    qint32 code = 0;
    // `failure`: what the bridge reported, and its optional code.
    QString message;
    std::optional<QString> failureCode;

    [[nodiscard]] static Event standardOutput(QByteArray chunk);
    [[nodiscard]] static Event standardError(QByteArray chunk);
    [[nodiscard]] static Event exited(qint32 exitCode);
    [[nodiscard]] static Event failed(QString message, std::optional<QString> code = std::nullopt);

    friend bool operator==(const Event&, const Event&) = default;
};

struct Outcome {
    QString stdout;
    QString stderr;
    std::optional<qint32> exitCode;
    // The first failure message of the stream.
    std::optional<QString> failure;

    // No failure and an exit status of 0.
    [[nodiscard]] bool succeeded() const;
    // The sentence for the user; nothing when the run succeeded.
    [[nodiscard]] std::optional<QString> failureSentence() const;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The events of the stream text, in stream order; unreadable data drops its one event.
[[nodiscard]] std::vector<Event> events(QStringView stream);
// The events folded: output chunks joined as bytes, then decoded (invalid UTF-8 becomes
// U+FFFD); the last exit status; the first failure message.
[[nodiscard]] Outcome outcome(QStringView stream);

// One member of a JSON object given as text, as an integer: a JSON number's integer value (a
// fraction cut off; nothing outside the signed 64-bit range), a boolean as 1 or 0, or a string
// holding only an optional sign and decimal digits within the signed 64-bit range.
[[nodiscard]] std::optional<qint64> integerField(QByteArrayView json, QStringView member);
// One member of a JSON object given as text, when it is a non-empty string.
[[nodiscard]] std::optional<QString> stringField(QByteArrayView json, QStringView member);

// A path relative to the sandbox workspace, percent-encoded for a URL path; nothing for an
// empty path, an absolute one, one holding "..", a "." component, a control character or a
// backslash.
[[nodiscard]] std::optional<QString> workspaceFilePath(QStringView path);

} // namespace quillmar::sandboxrules::SandboxExec
