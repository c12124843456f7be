/*
 * Carries a leased workspace between its JSON text and its typed form, and builds the errors an
 * allocator reports. Reading goes from the size check in fromJsonText to decode, whose field names
 * must match those encode writes. Each error keeps two texts, a full sentence for people and the
 * bare detail it was built from, so that make can rebuild the same error from a code and that
 * detail.
 */
#include "models/Sessions/WorkspaceClaim.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// Trailing "/" removed while more than one character is left.
QString claimFolderWithoutTrailingSlashes(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

// Gives the git common folder only when it is an absolute path outside the workspace, as it is for
// a linked git work tree. For the workspace "/w/a", "/repo/.git/" gives "/repo/.git", while
// "/w/a/.git" and the relative ".git" give nothing.
std::optional<QString> WorkspaceClaim::externalGitCommonDir(const std::optional<QString>& commonDir,
                                                            const QString& workspacePath)
{
    if (!commonDir)
        return std::nullopt;
    const QString trimmed = text::trimmed(*commonDir);
    if (trimmed.isEmpty() || !trimmed.startsWith(u'/'))
        return std::nullopt;
    const QString folder = claimFolderWithoutTrailingSlashes(trimmed);
    const QString workspace = claimFolderWithoutTrailingSlashes(workspacePath);
    // The "/" added to the workspace makes the prefix end at a folder name: "/w/ab/.git" isn't
    // inside "/w/a". Trailing slashes had to go from both paths first, or "/w/a/" and "/w/a" would
    // differ.
    if (folder == workspace || folder.startsWith(workspace + u'/'))
        return std::nullopt;
    return folder;
}

// Text over the limit is refused before any parsing; exactly kMaxJsonBytes still passes. Too long
// and undecodable look the same to the caller, and exceptions other than DecodingError pass
// through.
std::optional<WorkspaceClaim> WorkspaceClaim::fromJsonText(QByteArrayView json)
{
    if (json.size() > kMaxJsonBytes)
        return std::nullopt;
    try {
        return decodeJson<WorkspaceClaim>(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void WorkspaceClaim::encode(JsonObjectWriter& out) const
{
    out.write(u"path", path);
    out.write(u"leaseID", leaseID);
    out.write(u"holder", holder);
    out.write(u"gitCommonDir", gitCommonDir);
}

WorkspaceClaim WorkspaceClaim::decode(const JsonObjectReader& in)
{
    // The values are passed by position, and the first three are all texts, so a swapped pair
    // would compile and mix up the fields. Only gitCommonDir may be missing.
    return WorkspaceClaim{in.required<QString>(u"path"), in.required<QString>(u"leaseID"),
                          in.required<QString>(u"holder"), in.optional<QString>(u"gitCommonDir")};
}

// The message goes to the base class, while text keeps the bare argument apart from the sentence
// around it.
WorkspaceAllocatorError::WorkspaceAllocatorError(WorkspaceAllocatorErrorCode code, QString message, QString text)
    : ErrorWithCode(code, std::move(message)), m_text(std::move(text))
{
}

WorkspaceAllocatorError WorkspaceAllocatorError::allocatorUnavailable(const QString& detail)
{
    return WorkspaceAllocatorError(WorkspaceAllocatorErrorCode::allocatorUnavailable,
                                   QStringLiteral("That host's workspace allocator didn't run: ") + detail, detail);
}

WorkspaceAllocatorError WorkspaceAllocatorError::poolExhausted(const QString& detail)
{
    return WorkspaceAllocatorError(WorkspaceAllocatorErrorCode::poolExhausted,
                                   QStringLiteral("That host has no free workspace to give this case: ") + detail, detail);
}

// The detail here is the lease id itself, not an explanation, so make must also be given a lease
// id for this code.
WorkspaceAllocatorError WorkspaceAllocatorError::claimSuperseded(const QString& leaseID)
{
    return WorkspaceAllocatorError(WorkspaceAllocatorErrorCode::claimSuperseded,
                                   QStringLiteral("The workspace this case was holding (") + leaseID
                                       + QStringLiteral(") now belongs to something else, ")
                                       + QStringLiteral("so Quillmar did not take it back — nothing was disturbed."),
                                   leaseID);
}

WorkspaceAllocatorError WorkspaceAllocatorError::poolNeedsAttention(const QString& detail)
{
    // More sentence follows the detail after a single space, so the detail should bring its own
    // closing full stop.
    return WorkspaceAllocatorError(WorkspaceAllocatorErrorCode::poolNeedsAttention,
                                   QStringLiteral("That host's workspace pool needs a person: ") + detail
                                       + QStringLiteral(" Quillmar won't clear it ")
                                       + QStringLiteral("automatically, because doing so could evict work it can't see."),
                                   detail);
}

WorkspaceAllocatorError WorkspaceAllocatorError::unreadableResponse(const QString& detail)
{
    return WorkspaceAllocatorError(
        WorkspaceAllocatorErrorCode::unreadableResponse,
        QStringLiteral("That host's workspace allocator answered in a way Quillmar couldn't read: ") + detail, detail);
}

WorkspaceAllocatorError WorkspaceAllocatorError::repositoryUnreachable(const QString& detail)
{
    return WorkspaceAllocatorError(
        WorkspaceAllocatorErrorCode::repositoryUnreachable,
        QStringLiteral("That host couldn't reach this case's repository while preparing a workspace, so ")
            + QStringLiteral("nothing was taken and nothing changed: ") + detail,
        detail);
}

WorkspaceAllocatorError WorkspaceAllocatorError::make(WorkspaceAllocatorErrorCode code, const QString& text)
{
    // Each code leads to its own factory, so the wording lives in one place. A new code needs a
    // case here, or it ends in the fallback below.
    switch (code) {
    case WorkspaceAllocatorErrorCode::allocatorUnavailable:
        return allocatorUnavailable(text);
    case WorkspaceAllocatorErrorCode::poolExhausted:
        return poolExhausted(text);
    case WorkspaceAllocatorErrorCode::claimSuperseded:
        return claimSuperseded(text);
    case WorkspaceAllocatorErrorCode::poolNeedsAttention:
        return poolNeedsAttention(text);
    case WorkspaceAllocatorErrorCode::unreadableResponse:
        return unreadableResponse(text);
    case WorkspaceAllocatorErrorCode::repositoryUnreachable:
        return repositoryUnreachable(text);
    }
    // Reached only by a value that matches none of the cases, such as a number cast to the enum.
    return allocatorUnavailable(text);
}

} // namespace quillmar
