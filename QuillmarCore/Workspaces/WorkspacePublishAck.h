#pragma once
// What a box answers when asked to publish a case's work tree before the case leaves it: one
// line of text in the worker's event stream, either
//   "Workspace: published <sha> to <branch>"   or   "Workspace publish failed: <reason>".
// The words and punctuation are exact and case-sensitive.

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace quillmar::workspaces {

struct WorkspacePublishAck {
    struct Published {
        // 7 to 64 hexadecimal digits, in the case the box wrote them.
        QString sha;
        QString branch;
        friend bool operator==(const Published&, const Published&) = default;
    };
    struct Failed {
        // Never empty.
        QString reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Published, Failed> value;

    [[nodiscard]] static WorkspacePublishAck published(QString sha, QString branch)
    {
        return {Published{std::move(sha), std::move(branch)}};
    }
    [[nodiscard]] static WorkspacePublishAck failed(QString reason) { return {Failed{std::move(reason)}}; }

    // The commit of a published acknowledgement; none for a failed one.
    [[nodiscard]] std::optional<QString> sha() const;
    // The reason of a failed acknowledgement; none for a published one.
    [[nodiscard]] std::optional<QString> failureReason() const;

    // The acknowledgement the line states; none for any other line. Spaces and tabs around
    // the line and its parts are ignored, line breaks are not.
    [[nodiscard]] static std::optional<WorkspacePublishAck> parse(QStringView line);

    friend bool operator==(const WorkspacePublishAck&, const WorkspacePublishAck&) = default;
};

} // namespace quillmar::workspaces
