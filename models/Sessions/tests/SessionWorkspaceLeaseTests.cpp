/*
 * Checks the two stored forms of a workspace lease: a JSON object and a flat map of "workspace."
 * entries. Both fall back to the local default where host or realization is missing or empty, and
 * the tests pin down where that leniency ends and decoding throws instead. They also mark the
 * difference between an absent text and an empty one, which JSON decoding keeps and the metadata
 * map loses.
 */
#include "models/Sessions/WorkspaceLease.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// The same id is written out again in leaseJson and in the expected JSON and branch name below, so
// all of them have to change together.
const WorkSessionID kLeaseTestSession = *WorkSessionID::fromString(u"0F0E0D0C-0B0A-4908-8706-050403020100");

// Takes raw JSON members without outer braces or a leading comma. An empty argument gives an
// object holding just the session id, and "host":"" is appended after it with the comma added
// here.
QByteArray leaseJson(const char* members = "")
{
    QByteArray json = "{\"sessionID\":\"0F0E0D0C-0B0A-4908-8706-050403020100\"";
    if (*members)
        json += QByteArray(",") + members;
    return json + "}";
}

} // namespace

TEST(SessionWorkspaceLease, DecodesToTheLocalDefault)
{
    // A missing, empty or null host reads as the local one, and a realization of the wrong type
    // reads as a plain directory.
    for (const char* members : {"", R"("host":"")", R"("host":null,"realization":7)"}) {
        SCOPED_TRACE(members);
        const auto lease = decodeJson<WorkspaceLease>(leaseJson(members));
        EXPECT_EQ(lease, WorkspaceLease::local(kLeaseTestSession));
        EXPECT_TRUE(lease.isLocalDefault());
    }
    // Host and realization are written even when they hold the defaults, while the absent repo,
    // branch and worktree path leave no key.
    EXPECT_EQ(encodeJson(WorkspaceLease::local(kLeaseTestSession)),
              QByteArray(R"({"host":"mac-local","realization":{"kind":"directory"},"sessionID":"0F0E0D0C-0B0A-4908-8706-050403020100"})"));
    // The session id has no fallback. A wrong type for repo or host also throws, although a null
    // host is accepted above.
    EXPECT_THROW((void)decodeJson<WorkspaceLease>("{}"), DecodingError);
    EXPECT_THROW((void)decodeJson<WorkspaceLease>(leaseJson(R"("repo":3)")), DecodingError);
    EXPECT_THROW((void)decodeJson<WorkspaceLease>(leaseJson(R"("host":true)")), DecodingError);

    // An empty repo is kept as present. That is enough to make the lease differ from the local
    // default, yet hasRepo still answers no.
    const auto emptyRepo = decodeJson<WorkspaceLease>(leaseJson(R"("repo":"")"));
    EXPECT_EQ(emptyRepo.repo, QString());
    EXPECT_FALSE(emptyRepo.isLocalDefault());
    EXPECT_FALSE(emptyRepo.hasRepo());
}

TEST(SessionWorkspaceLease, RealizationReadingFallsBackToDirectory)
{
    using Kind = WorkspaceRealization::Kind;
    struct Case {
        QByteArray json;
        WorkspaceRealization expected;
    };
    // A realization may be a bare string or an object with a kind. Burrowkit needs a lease id,
    // which the bare string cannot carry, so that form becomes a directory, as does an object
    // whose id is missing, null or empty. A single space counts as an id because nothing is
    // trimmed. Kind names are case-sensitive, so "GitWorktree" falls back too.
    const Case cases[] = {
        {R"("gitWorktree")", WorkspaceRealization::gitWorktree()},
        {R"("burrowkit")", WorkspaceRealization::directory()},
        {R"("directory")", WorkspaceRealization::directory()},
        {R"({"kind":"gitWorktree"})", WorkspaceRealization::gitWorktree()},
        {R"({"kind":"burrowkit","leaseID":"L-1"})", WorkspaceRealization::burrowkit(QStringLiteral("L-1"))},
        {R"({"kind":"burrowkit","leaseID":" "})", WorkspaceRealization::burrowkit(QStringLiteral(" "))},
        {R"({"kind":"burrowkit"})", WorkspaceRealization::directory()},
        {R"({"kind":"burrowkit","leaseID":null})", WorkspaceRealization::directory()},
        {R"({"kind":"burrowkit","leaseID":""})", WorkspaceRealization::directory()},
        {R"({"kind":"GitWorktree"})", WorkspaceRealization::directory()},
        {R"({"kind":1})", WorkspaceRealization::directory()},
        {"4", WorkspaceRealization::directory()},
        {"[]", WorkspaceRealization::directory()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(decodeJson<WorkspaceRealization>(c.json), c.expected);
    }
    const auto leased = WorkspaceRealization::burrowkit(QStringLiteral("L-1"));
    EXPECT_EQ(decodeJson<WorkspaceRealization>(encodeJson(leased)), leased);
    // An empty lease id is written as it stands but does not survive the trip: reading it back
    // turns the realization into a directory.
    EXPECT_EQ(encodeJson(WorkspaceRealization::burrowkit(QString())), QByteArray(R"({"kind":"burrowkit","leaseID":""})"));
    EXPECT_EQ(decodeJson<WorkspaceRealization>(encodeJson(WorkspaceRealization::burrowkit(QString()))).kind(), Kind::directory);
    EXPECT_EQ(WorkspaceRealization::gitWorktree().leaseID(), std::nullopt);
    // Decoded on its own, the kind is strict and throws on an unknown name. The fallback belongs
    // to the realization around it.
    EXPECT_THROW((void)decodeJson<Kind>("\"Burrowkit\""), DecodingError);
}

TEST(SessionWorkspaceLease, MetadataEntriesAndReadingBack)
{
    // The local default is represented by no entries at all, which is why an empty or absent map
    // reads back as that default further down.
    EXPECT_TRUE(WorkspaceLease::local(kLeaseTestSession).metadataEntries().isEmpty());
    EXPECT_EQ(WorkspaceLease::metadataKeys(),
              (QStringList{QStringLiteral("workspace.host"), QStringLiteral("workspace.realization"),
                           QStringLiteral("workspace.realization.leaseID"), QStringLiteral("workspace.repo"),
                           QStringLiteral("workspace.branch"), QStringLiteral("workspace.worktreePath")}));

    // Once any part differs from the default, the host is recorded as well, even though it is
    // still the local one. The empty repo and the absent worktree path are left out, which leaves
    // three entries.
    const WorkspaceLease worktree{kLeaseTestSession, QStringLiteral("mac-local"), WorkspaceRealization::gitWorktree(),
                                  QString(), QStringLiteral("feature"), std::nullopt};
    EXPECT_EQ(worktree.metadataEntries(), (StringMap{{QStringLiteral("workspace.host"), QStringLiteral("mac-local")},
                                                     {QStringLiteral("workspace.realization"), QStringLiteral("gitWorktree")},
                                                     {QStringLiteral("workspace.branch"), QStringLiteral("feature")}}));

    // Every field is filled, so this lease exercises all six keys. The session id is not among
    // them and has to be handed to fromVariables separately.
    const WorkspaceLease remote{kLeaseTestSession, QStringLiteral("build-box"), WorkspaceRealization::burrowkit(QStringLiteral("L9")),
                                QStringLiteral("o/r"), QStringLiteral("main"), QStringLiteral("/srv/w")};
    EXPECT_EQ(WorkspaceLease::fromVariables(kLeaseTestSession, remote.metadataEntries()), remote);
    EXPECT_EQ(decodeJson<WorkspaceLease>(encodeJson(remote)), remote);

    // Empty texts are not recorded, so they read back absent.
    WorkspaceLease absentBranch = WorkspaceLease::local(kLeaseTestSession);
    // The realization is changed so that the lease is no longer the local default, which would
    // record nothing whatever the branch.
    absentBranch.realization = WorkspaceRealization::gitWorktree();
    WorkspaceLease emptyBranch = absentBranch;
    emptyBranch.branch = QString();
    // The two leases differ in memory but produce the same map, so reading that map back can only
    // give the absent branch.
    EXPECT_NE(absentBranch, emptyBranch);
    EXPECT_EQ(absentBranch.metadataEntries(), emptyBranch.metadataEntries());
    EXPECT_EQ(WorkspaceLease::fromVariables(kLeaseTestSession, emptyBranch.metadataEntries()), absentBranch);

    struct Case {
        const char* name;
        std::optional<StringMap> metadata;
        WorkspaceLease expected;
    };
    // Two spaces count as a repo. Only a truly empty text is treated as not recorded, and no
    // trimming takes place.
    WorkspaceLease spaces = WorkspaceLease::local(kLeaseTestSession);
    spaces.repo = QStringLiteral("  ");
    // A burrowkit entry without a lease id falls back to a directory, matching the JSON reading.
    // Keys that do not belong to the lease, such as "other", are ignored.
    const Case cases[] = {
        {"no map", std::nullopt, WorkspaceLease::local(kLeaseTestSession)},
        {"empty map", StringMap{}, WorkspaceLease::local(kLeaseTestSession)},
        {"burrowkit without lease", StringMap{{QStringLiteral("workspace.realization"), QStringLiteral("burrowkit")}},
         WorkspaceLease::local(kLeaseTestSession)},
        {"empty host", StringMap{{QStringLiteral("workspace.host"), QString()}}, WorkspaceLease::local(kLeaseTestSession)},
        {"blank repo counts", StringMap{{QStringLiteral("workspace.repo"), QStringLiteral("  ")}, {QStringLiteral("other"), QStringLiteral("x")}},
         spaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceLease::fromVariables(kLeaseTestSession, c.metadata), c.expected);
    }

    // The branch name is built from the session id alone, in its uppercase spelling, so it can be
    // worked out again without storing it.
    const QString branch = WorkspaceLease::leaseBranchName(kLeaseTestSession);
    EXPECT_EQ(branch, QStringLiteral("quillmar/lease-0F0E0D0C-0B0A-4908-8706-050403020100"));
}
