/*
 * Checks how one line of a worker's output is read as a publish reply: published with a sha and
 * branch, failed with a reason, or nothing for other text. A table drives parse through its edge
 * cases, and a second test checks that sha and failureReason each answer just for their own case.
 */
#include "QuillmarCore/Workspaces/WorkspacePublishAck.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::workspaces;
using namespace Qt::StringLiterals;

namespace {

// One output line and the reply it must give; an empty expected means the line is not a publish
// reply.
struct AckCase {
    const char* what;
    QString line;
    std::optional<WorkspacePublishAck> expected;
};

// Puts a parsed reply into words for failure messages. The order matters: a reply with no sha is a
// failed one, so its reason can be read without a further check, and one with a sha holds the
// Published value that std::get needs.
std::string describe(const std::optional<WorkspacePublishAck>& ack)
{
    if (!ack)
        return "nothing";
    if (const auto sha = ack->sha())
        return "published " + sha->toStdString() + " to " +
               std::get<WorkspacePublishAck::Published>(ack->value).branch.toStdString();
    return "failed: " + ack->failureReason()->toStdString();
}

TEST(WorkspacePublishAckTest, parsesOnlyTheTwoExactReplyLines)
{
    // The longest sha accepted; one more digit is refused below. At the short end, seven digits
    // pass and six do not.
    const QString sha64 = QString(64, u'a');
    // Trimming takes spaces, tabs and no-break spaces but leaves line breaks, so QString::trimmed
    // would not do: "main\n" must keep its ending. A failure without a reason gets "no reason
    // given". The sha keeps its letter case. A second " to " makes the branch ambiguous, so "fix
    // to main" gives nothing. Prefixes must match in case, and the space after them may be
    // missing.
    const QList<AckCase> cases{
        {"failure prefix alone", u"Workspace publish failed:"_s, WorkspacePublishAck::failed(u"no reason given"_s)},
        {"failure prefix and spaces", u"Workspace publish failed:   \t "_s,
         WorkspacePublishAck::failed(u"no reason given"_s)},
        {"failure with padding", u"  Workspace publish failed:   remote rejected  "_s,
         WorkspacePublishAck::failed(u"remote rejected"_s)},
        {"failure wins over anything after it", u"Workspace publish failed: Workspace: published 3f2a9c1 to main"_s,
         WorkspacePublishAck::failed(u"Workspace: published 3f2a9c1 to main"_s)},
        {"success", u"Workspace: published 3f2a9c1 to main"_s, WorkspacePublishAck::published(u"3f2a9c1"_s, u"main"_s)},
        {"success with spaces and an upper-case sha", u"\tWorkspace: published   3F2A9C1    to    main  "_s,
         WorkspacePublishAck::published(u"3F2A9C1"_s, u"main"_s)},
        {"no space after the prefix", u"Workspace: published3f2a9c1 to main"_s,
         WorkspacePublishAck::published(u"3f2a9c1"_s, u"main"_s)},
        {"no-break spaces trimmed", u"\u00a0Workspace: published 3f2a9c1 to main\u2003"_s,
         WorkspacePublishAck::published(u"3f2a9c1"_s, u"main"_s)},
        {"64 digits", u"Workspace: published "_s + sha64 + u" to main"_s,
         WorkspacePublishAck::published(sha64, u"main"_s)},
        {"65 digits", u"Workspace: published "_s + sha64 + u"b to main"_s, std::nullopt},
        {"six digits", u"Workspace: published 3f2a9c to main"_s, std::nullopt},
        {"not hexadecimal", u"Workspace: published 3f2a9cg to main"_s, std::nullopt},
        {"branch holding the separator", u"Workspace: published 3f2a9c1 to fix to main"_s, std::nullopt},
        {"separator with no branch", u"Workspace: published 3f2a9c1 to "_s, std::nullopt},
        {"identifier alone", u"Workspace: published 3f2a9c1"_s, std::nullopt},
        {"lower-case first letter", u"workspace: published 3f2a9c1 to main"_s, std::nullopt},
        {"lower-case failure", u"workspace publish failed: no"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"ordinary text", u"Running the tests"_s, std::nullopt},
        {"a trailing line break stays in the branch", u"Workspace: published 3f2a9c1 to main\n"_s,
         WorkspacePublishAck::published(u"3f2a9c1"_s, u"main\n"_s)},
        {"a trailing line break stays in the reason", u"Workspace publish failed: denied\n"_s,
         WorkspacePublishAck::failed(u"denied\n"_s)},
    };
    for (const AckCase& c : cases) {
        // Names the case in a failure message, since the loop reports the same source line for
        // each of them.
        SCOPED_TRACE(c.what);
        const std::optional<WorkspacePublishAck> parsed = WorkspacePublishAck::parse(c.line);
        EXPECT_EQ(parsed, c.expected) << describe(parsed);
    }
}

TEST(WorkspacePublishAckTest, theAccessorsAnswerOnlyForTheirCase)
{
    // Built through the factories rather than parse, so a fault in parsing cannot hide one in the
    // accessors.
    const WorkspacePublishAck published = WorkspacePublishAck::published(u"3f2a9c1"_s, u"main"_s);
    const WorkspacePublishAck failed = WorkspacePublishAck::failed(u"remote rejected"_s);
    EXPECT_EQ(published.sha(), u"3f2a9c1"_s);
    EXPECT_EQ(published.failureReason(), std::nullopt);
    EXPECT_EQ(failed.sha(), std::nullopt);
    EXPECT_EQ(failed.failureReason(), u"remote rejected"_s);
}

} // namespace
