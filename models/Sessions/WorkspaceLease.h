#pragma once
// Where a session's workspace lives and how it was made: the host holding it ("mac-local" for
// this Mac), its realization (a plain directory, a git worktree, or a Burrowkit lease named by
// a lease ID) and, when known, the repository, branch and work-tree path.
//
// Besides its own JSON form, a lease lives in the session's metadata map under six keys that
// begin "workspace."; the default local lease records no keys at all. Reading never fails:
// anything unusable falls back to the local default's values.

#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

class WorkspaceRealization {
public:
    QUILLMAR_NESTED_ENUM(Kind, directory, gitWorktree, burrowkit)

    // `directory`.
    WorkspaceRealization() = default;
    [[nodiscard]] static WorkspaceRealization directory() { return WorkspaceRealization(Kind::directory); }
    [[nodiscard]] static WorkspaceRealization gitWorktree() { return WorkspaceRealization(Kind::gitWorktree); }
    [[nodiscard]] static WorkspaceRealization burrowkit(QString leaseID)
    {
        WorkspaceRealization realization(Kind::burrowkit);
        realization.m_leaseID = std::move(leaseID);
        return realization;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The lease ID of a Burrowkit realization; none for the other two.
    [[nodiscard]] std::optional<QString> leaseID() const;

    QUILLMAR_RECORD_FIELDS(WorkspaceRealization, m_kind, m_leaseID)

private:
    explicit WorkspaceRealization(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::directory;
    QString m_leaseID;
};

// {"kind":"…"} plus "leaseID" for burrowkit. Reading never fails: a bare "gitWorktree" string,
// an object of kind "gitWorktree", or of kind "burrowkit" with a non-empty "leaseID" are read
// as such; everything else is a directory.
template <>
struct Codec<WorkspaceRealization> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const WorkspaceRealization& value, const CodingContext& context, const CodingPathNode* path);
    static WorkspaceRealization decode(const JsonReader& reader);
};

struct WorkspaceLease {
    static constexpr QStringView kLocalHost = u"mac-local";

    WorkSessionID sessionID;
    QString host;
    WorkspaceRealization realization;
    std::optional<QString> repo;
    std::optional<QString> branch;
    std::optional<QString> worktreePath;

    // The six session-metadata keys of a lease, in recording order.
    [[nodiscard]] static const QStringList& metadataKeys();

    // A plain directory on this Mac with nothing else known.
    [[nodiscard]] static WorkspaceLease local(const WorkSessionID& sessionID);
    [[nodiscard]] bool isLocalDefault() const;
    // `repo` present and not empty.
    [[nodiscard]] bool hasRepo() const { return repo && !repo->isEmpty(); }
    // "quillmar/lease-<SESSION-UUID>": the branch a leased workspace uses when the lease names none.
    [[nodiscard]] static QString leaseBranchName(const WorkSessionID& sessionID);

    // The metadata entries that record this lease; empty for the local default.
    [[nodiscard]] StringMap metadataEntries() const;
    // The lease recorded in a session's metadata map (absent or empty: the local default).
    [[nodiscard]] static WorkspaceLease fromVariables(const WorkSessionID& sessionID,
                                                      const std::optional<StringMap>& metadata);

    void encode(JsonObjectWriter& out) const;
    static WorkspaceLease decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkspaceLease, sessionID, host, realization, repo, branch, worktreePath)
};

} // namespace quillmar
