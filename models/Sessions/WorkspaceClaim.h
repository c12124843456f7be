#pragma once
// A work tree a host's workspace allocator leased for a case, and every way an allocator can
// refuse or fail, each with the sentence the user reads.
//
// The claim's JSON object holds the texts "path", "leaseID" and "holder" (all required) and
// "gitCommonDir" only when there is one (absent or null reads as none; other keys are
// ignored). A claim is host output: nothing here makes its path safe to mount, the allocator
// that builds one checks it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Error.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillmar {

struct WorkspaceClaim {
    // The leased work tree on the host.
    QString path;
    // The allocator's identifier of the lease.
    QString leaseID;
    // The holder name the lease was taken for.
    QString holder;
    // The repository's shared git folder, only when it lies outside `path`.
    std::optional<QString> gitCommonDir;

    // The git common folder worth mounting on its own: none when no folder is given; else the
    // folder trimmed of white space and line breaks, which must be non-empty and absolute;
    // trailing "/" dropped from it and from the workspace path (one character kept); none when
    // it is the workspace path or lies inside it, the tidied folder otherwise.
    [[nodiscard]] static std::optional<QString> externalGitCommonDir(const std::optional<QString>& commonDir,
                                                                     const QString& workspacePath);

    // The most bytes of JSON text `fromJsonText` reads; a larger text decodes to nothing.
    static constexpr qsizetype kMaxJsonBytes = 64 * 1024;
    // The claim in a JSON text, or none when it is too large or does not decode.
    [[nodiscard]] static std::optional<WorkspaceClaim> fromJsonText(QByteArrayView json);

    void encode(JsonObjectWriter& out) const;
    static WorkspaceClaim decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkspaceClaim, path, leaseID, holder, gitCommonDir)
};

enum class WorkspaceAllocatorErrorCode {
    allocatorUnavailable,
    poolExhausted,
    claimSuperseded,
    poolNeedsAttention,
    unreadableResponse,
    repositoryUnreachable,
};

// `message()` is the user's sentence. Every case carries one text: the failure detail, or
// for `claimSuperseded` the lease identifier the case was holding.
class WorkspaceAllocatorError : public ErrorWithCode<WorkspaceAllocatorErrorCode> {
public:
    [[nodiscard]] static WorkspaceAllocatorError allocatorUnavailable(const QString& detail);
    [[nodiscard]] static WorkspaceAllocatorError poolExhausted(const QString& detail);
    [[nodiscard]] static WorkspaceAllocatorError claimSuperseded(const QString& leaseID);
    [[nodiscard]] static WorkspaceAllocatorError poolNeedsAttention(const QString& detail);
    [[nodiscard]] static WorkspaceAllocatorError unreadableResponse(const QString& detail);
    [[nodiscard]] static WorkspaceAllocatorError repositoryUnreachable(const QString& detail);
    // The case for `code` with its text.
    [[nodiscard]] static WorkspaceAllocatorError make(WorkspaceAllocatorErrorCode code, const QString& text);

    // The case's text as given: the detail, or the lease identifier.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }

    friend bool operator==(const WorkspaceAllocatorError& a, const WorkspaceAllocatorError& b)
    {
        return a.code() == b.code() && a.m_text == b.m_text;
    }

private:
    WorkspaceAllocatorError(WorkspaceAllocatorErrorCode code, QString message, QString text);
    QString m_text;
};

} // namespace quillmar
