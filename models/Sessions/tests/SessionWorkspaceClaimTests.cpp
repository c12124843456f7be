/*
 * Checks how a workspace claim is read from and written to JSON, how a git common directory is
 * reduced to a folder outside the workspace, and how allocator errors are worded and compared.
 * Reading a claim reports failure as an empty optional, so the bad-input cases compare with
 * nullopt instead of expecting an exception. Most checks are tables of input and exact result, so
 * a change of wording or key order shows up here.
 */
#include "models/Sessions/WorkspaceClaim.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Always returns a filled optional: claimText("") is a present but empty text, which is a
// different input from nullopt.
std::optional<QString> claimText(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(SessionWorkspaceClaim, ExternalGitCommonDirKeepsOnlyAnAbsoluteFolderOutsideTheTree)
{
    struct Case {
        std::optional<QString> commonDir;
        const char* workspace;
        std::optional<QString> expected;
    };
    // Surrounding whitespace and trailing slashes are dropped before comparing, so "/w" lies
    // within "/w///" and " \t/repo/.git/ \n" comes out as "/repo/.git". A folder equal to the
    // workspace or below it gives none, as does a relative or blank path. The root "/" survives
    // the slash trimming instead of becoming empty, and an apostrophe passes through unescaped.
    const Case cases[] = {
        {std::nullopt, "/w", std::nullopt},
        {claimText("/w/.git/"), "/w", std::nullopt},
        {claimText("/w/.git"), "/w/", std::nullopt},
        {claimText("/w/"), "/w", std::nullopt},
        {claimText("/w"), "/w///", std::nullopt},
        {claimText("/repo/.git"), "/w", claimText("/repo/.git")},
        {claimText(" \t/repo/.git/ \n"), "/w", claimText("/repo/.git")},
        {claimText("repo/.git"), "/w", std::nullopt},
        {claimText("  \n"), "/w", std::nullopt},
        {claimText(""), "/w", std::nullopt},
        // A sibling whose name only begins with the tree's is outside it.
        {claimText("/w2/.git"), "/w", claimText("/w2/.git")},
        {claimText("/"), "/w", claimText("/")},
        {claimText("/srv/it's/.git\n"), "/srv/it's/tree", claimText("/srv/it's/.git")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commonDir.value_or(QStringLiteral("<none>")).toStdString() + " in " + c.workspace);
        EXPECT_EQ(WorkspaceClaim::externalGitCommonDir(c.commonDir, QString::fromUtf8(c.workspace)), c.expected);
    }
}

TEST(SessionWorkspaceClaim, CodecRoundTripsAndLeavesAnAbsentFolderOut)
{
    const auto bare = WorkspaceClaim::fromJsonText(R"({"path":"/w/t1","leaseID":"L7","holder":"case-1"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (WorkspaceClaim{QStringLiteral("/w/t1"), QStringLiteral("L7"), QStringLiteral("case-1"), std::nullopt}));
    // The comparison is byte for byte: keys are written in alphabetical order, and the absent
    // folder leaves no gitCommonDir key, not even a null.
    EXPECT_EQ(encodeJson(*bare), QByteArray(R"({"holder":"case-1","leaseID":"L7","path":"/w/t1"})"));

    const WorkspaceClaim shared{QStringLiteral("/w/t1"), QStringLiteral("L7"), QStringLiteral("h"), QStringLiteral("/r/.git")};
    // The left side is an optional, so this fails both when decoding gives nothing and when a
    // field differs.
    EXPECT_EQ(WorkspaceClaim::fromJsonText(encodeJson(shared)), shared);

    // Null reads as none, keys not of the record are ignored.
    EXPECT_EQ(WorkspaceClaim::fromJsonText(R"({"path":"/p","leaseID":"L","holder":"h","gitCommonDir":null,"x":[1]})"),
              (WorkspaceClaim{QStringLiteral("/p"), QStringLiteral("L"), QStringLiteral("h"), std::nullopt}));
}

TEST(SessionWorkspaceClaim, BadJsonDecodesToNothing)
{
    // Covers each required member missing, a wrong type, a null where text is required, a top
    // level that is no object, a truncated object and empty input. The optional gitCommonDir may
    // be absent or null, but a number there rejects the whole claim instead of reading as no
    // folder.
    for (const char* json : {
             R"({"leaseID":"L","holder":"h"})",
             R"({"path":"/p","holder":"h"})",
             R"({"path":"/p","leaseID":"L"})",
             R"({"path":"/p","leaseID":7,"holder":"h"})",
             R"({"path":null,"leaseID":"L","holder":"h"})",
             R"({"path":"/p","leaseID":"L","holder":"h","gitCommonDir":3})",
             R"(["/p","L","h"])",
             R"("/p")",
             R"({"path":"/p","leaseID":"L","holder":"h")",
             "",
         }) {
        SCOPED_TRACE(json);
        EXPECT_EQ(WorkspaceClaim::fromJsonText(QByteArray(json)), std::nullopt);
    }

    // A well-formed claim padded past the limit is not read at all.
    QByteArray large = R"({"path":"/p","leaseID":"L","holder":"h","pad":")";
    // The text is closed properly and the extra key alone would be ignored, so size is the only
    // reason for refusal. The padding is 1,048,576 bytes, and the claim around it pushes the total
    // just past one mebibyte.
    large += QByteArray(1024 * 1024, 'x') + "\"}";
    EXPECT_EQ(WorkspaceClaim::fromJsonText(large), std::nullopt);
}

TEST(SessionWorkspaceClaim, AllocatorErrorSentences)
{
    using Code = WorkspaceAllocatorErrorCode;
    // The detail text is placed verbatim in a fixed sentence. It usually follows a colon at the
    // end, while a superseded claim puts the lease id in brackets mid-sentence. The pool-attention
    // detail brings its own full stop, and the sentence shows just one before the next begins.
    const std::pair<WorkspaceAllocatorError, const char*> cases[] = {
        {WorkspaceAllocatorError::allocatorUnavailable(QStringLiteral("burrowkit: command not found")),
         "That host's workspace allocator didn't run: burrowkit: command not found"},
        {WorkspaceAllocatorError::poolExhausted(QStringLiteral("Pool is full (0 available)")),
         "That host has no free workspace to give this case: Pool is full (0 available)"},
        {WorkspaceAllocatorError::claimSuperseded(QStringLiteral("L7")),
         "The workspace this case was holding (L7) now belongs to something else, so Quillmar did not take it back "
         "— nothing was disturbed."},
        {WorkspaceAllocatorError::poolNeedsAttention(QStringLiteral("the state file needs repair.")),
         "That host's workspace pool needs a person: the state file needs repair. Quillmar won't clear it "
         "automatically, because doing so could evict work it can't see."},
        {WorkspaceAllocatorError::unreadableResponse(QStringLiteral("progress")),
         "That host's workspace allocator answered in a way Quillmar couldn't read: progress"},
        {WorkspaceAllocatorError::repositoryUnreachable(QStringLiteral("fatal: unable to access")),
         "That host couldn't reach this case's repository while preparing a workspace, so nothing was taken and "
         "nothing changed: fatal: unable to access"},
    };
    for (const auto& [error, sentence] : cases) {
        // The expected text must be decoded as UTF-8 because one sentence contains a dash outside
        // ASCII.
        EXPECT_EQ(error.message(), QString::fromUtf8(sentence));
        // Code and text together are enough to rebuild an equal error.
        EXPECT_EQ(WorkspaceAllocatorError::make(error.code(), error.text()), error);
    }
    // Equality needs both parts to match: first the same text under different codes, then the same
    // code with different texts.
    EXPECT_NE(WorkspaceAllocatorError::poolExhausted(QStringLiteral("x")),
              WorkspaceAllocatorError::allocatorUnavailable(QStringLiteral("x")));
    EXPECT_NE(WorkspaceAllocatorError::make(Code::poolExhausted, QStringLiteral("x")),
              WorkspaceAllocatorError::poolExhausted(QStringLiteral("y")));
}
