/*
 * Turns a workspace lease into session metadata or JSON and back. The metadata path skips the
 * default local lease altogether and leaves out empty texts, and its reader starts from that same
 * default and overwrites what it finds. The JSON path writes the lease as one object whose
 * realization goes through its own codec, which falls back to a directory instead of failing. A
 * Burrowkit realization is accepted only together with a lease ID on both paths.
 */
#include "models/Sessions/WorkspaceLease.h"

#include "models/Coding/Hashing.h"

namespace quillmar {

namespace {

const QString kLeaseHostKey = QStringLiteral("workspace.host");
const QString kLeaseRealizationKey = QStringLiteral("workspace.realization");
const QString kLeaseIDKey = QStringLiteral("workspace.realization.leaseID");
const QString kLeaseRepoKey = QStringLiteral("workspace.repo");
const QString kLeaseBranchKey = QStringLiteral("workspace.branch");
const QString kLeaseWorktreePathKey = QStringLiteral("workspace.worktreePath");

// The value of a key when present and not empty.
std::optional<QString> leaseEntry(const StringMap& map, const QString& key)
{
    // One lookup serves both tests, and an empty text counts as absent, so callers need no check
    // of their own for empty values.
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->isEmpty())
        return std::nullopt;
    return *it;
}

} // namespace

std::optional<QString> WorkspaceRealization::leaseID() const
{
    // The kind decides, not the stored text, so the other two kinds give none instead of an empty
    // ID.
    if (m_kind != Kind::burrowkit)
        return std::nullopt;
    return m_leaseID;
}

QJsonValue Codec<WorkspaceRealization>::encode(const WorkspaceRealization& value, const CodingContext&,
                                               const CodingPathNode*)
{
    QJsonObject object;
    object.insert(u"kind", rawValue(value.kind()));
    if (const auto leaseID = value.leaseID())
        object.insert(u"leaseID", *leaseID);
    return object;
}

WorkspaceRealization Codec<WorkspaceRealization>::decode(const JsonReader& reader)
{
    const QJsonValue& json = reader.json();
    // An older form wrote the bare kind; it carries no lease ID, so it never gives burrowkit.
    if (json.isString())
        return json.toString() == u"gitWorktree" ? WorkspaceRealization::gitWorktree() : WorkspaceRealization::directory();
    if (!json.isObject())
        return WorkspaceRealization::directory();
    const QJsonObject object = json.toObject();
    const QJsonValue kind = object.value(u"kind");
    // Kinds are compared exactly: a missing or non-text kind ends here, and a text such as
    // "GitWorktree" falls through to the last return.
    if (!kind.isString())
        return WorkspaceRealization::directory();
    if (kind.toString() == u"gitWorktree")
        return WorkspaceRealization::gitWorktree();
    if (kind.toString() == u"burrowkit") {
        // Without a usable lease ID the block is left and the result is a directory, so decoding
        // never yields a Burrowkit realization with an empty ID.
        const QJsonValue leaseID = object.value(u"leaseID");
        if (leaseID.isString() && !leaseID.toString().isEmpty())
            return WorkspaceRealization::burrowkit(leaseID.toString());
    }
    return WorkspaceRealization::directory();
}

const QStringList& WorkspaceLease::metadataKeys()
{
    static const QStringList keys{kLeaseHostKey, kLeaseRealizationKey, kLeaseIDKey,
                                  kLeaseRepoKey, kLeaseBranchKey,      kLeaseWorktreePathKey};
    return keys;
}

WorkspaceLease WorkspaceLease::local(const WorkSessionID& sessionID)
{
    WorkspaceLease lease;
    lease.sessionID = sessionID;
    lease.host = kLocalHost.toString();
    return lease;
}

// The session ID is not compared. A repo, branch or path that is present but empty still makes
// this false.
bool WorkspaceLease::isLocalDefault() const
{
    return host == kLocalHost && realization.kind() == WorkspaceRealization::Kind::directory && !repo && !branch
        && !worktreePath;
}

QString WorkspaceLease::leaseBranchName(const WorkSessionID& sessionID)
{
    return QString(u"quillmar/lease-" + sessionID.description());
}

StringMap WorkspaceLease::metadataEntries() const
{
    StringMap entries;
    // The result only names entries to set. Merging an empty map into metadata that held an
    // earlier lease leaves the old keys there; metadataKeys() lists the ones to remove.
    if (isLocalDefault())
        return entries;
    entries.insert(kLeaseHostKey, host);
    entries.insert(kLeaseRealizationKey, rawValue(realization.kind()));
    if (const auto leaseID = realization.leaseID())
        entries.insert(kLeaseIDKey, *leaseID);
    if (repo && !repo->isEmpty())
        entries.insert(kLeaseRepoKey, *repo);
    if (branch && !branch->isEmpty())
        entries.insert(kLeaseBranchKey, *branch);
    if (worktreePath && !worktreePath->isEmpty())
        entries.insert(kLeaseWorktreePathKey, *worktreePath);
    return entries;
}

WorkspaceLease WorkspaceLease::fromVariables(const WorkSessionID& sessionID, const std::optional<StringMap>& metadata)
{
    // Starting from the local default means an unknown or missing realization text, or a Burrowkit
    // one without its ID, simply leaves the directory in place.
    WorkspaceLease lease = local(sessionID);
    if (!metadata)
        return lease;
    lease.host = leaseEntry(*metadata, kLeaseHostKey).value_or(kLocalHost.toString());
    const QString kind = metadata->value(kLeaseRealizationKey);
    if (kind == u"gitWorktree") {
        lease.realization = WorkspaceRealization::gitWorktree();
    } else if (kind == u"burrowkit") {
        if (const auto leaseID = leaseEntry(*metadata, kLeaseIDKey))
            lease.realization = WorkspaceRealization::burrowkit(*leaseID);
    }
    lease.repo = leaseEntry(*metadata, kLeaseRepoKey);
    lease.branch = leaseEntry(*metadata, kLeaseBranchKey);
    lease.worktreePath = leaseEntry(*metadata, kLeaseWorktreePathKey);
    return lease;
}

void WorkspaceLease::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"host", host);
    out.write(u"realization", realization);
    out.write(u"repo", repo);
    out.write(u"branch", branch);
    out.write(u"worktreePath", worktreePath);
}

WorkspaceLease WorkspaceLease::decode(const JsonObjectReader& in)
{
    WorkspaceLease lease;
    lease.sessionID = in.required<WorkSessionID>(u"sessionID");
    // An absent or empty host reads as this Mac, as it does from metadata. The three optional
    // texts below differ: JSON keeps an empty one, while metadata reads it as none.
    const std::optional<QString> host = in.optional<QString>(u"host");
    lease.host = host && !host->isEmpty() ? *host : kLocalHost.toString();
    lease.realization = in.defaulted<WorkspaceRealization>(u"realization", WorkspaceRealization::directory());
    lease.repo = in.optional<QString>(u"repo");
    lease.branch = in.optional<QString>(u"branch");
    lease.worktreePath = in.optional<QString>(u"worktreePath");
    return lease;
}


} // namespace quillmar
