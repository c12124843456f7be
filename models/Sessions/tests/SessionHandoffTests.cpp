/*
 * Pins how a line of text becomes a HandoffAck and how a GitIdentity is built from raw text or
 * from a stored setting. The table test runs HandoffAck::parse on complete lines and compares the
 * result with values built by switched, refused and reverted, so the parser and those builders
 * have to agree on trimming and on absent versus empty parts. The split test covers the cut at the
 * separator by itself. The identity tests keep their settings in a file inside a temporary folder,
 * and each step there depends on the value the step before it stored.
 */
#include "models/Sessions/GitIdentity.h"
#include "models/Sessions/HandoffAck.h"

#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {

// An expected value of nullopt means the line is no acknowledgement at all, which differs from a
// refusal whose reason is empty.
struct AckCase {
    const char* label;
    QString line;
    std::optional<HandoffAck> expected;
};

TEST(HandoffAck, ParsesTheThreeLineFormsAndNothingElse)
{
    const QString dash = HandoffAck::kSeparator.toString();
    // A switch or revert without a runtime gives nullopt, while a refusal without a reason is
    // still a refusal with empty text. Blanks and tabs at the ends are trimmed, but a line break
    // rejects the line even at the very end, so a trim that swallowed line breaks before that
    // check would wrongly accept those rows.
    const AckCase cases[] = {
        {"switch with blanks around", u"  \tHandoff: now running Codex \t"_s, HandoffAck::switched(u"Codex"_s)},
        {"switch with a detail", u"Handoff: now running Codex"_s + dash + u"natively on this Mac, from Claude Code"_s,
         HandoffAck::switched(u"Codex"_s, u"natively on this Mac, from Claude Code"_s)},
        {"cut at the first separator", u"Handoff: now running Co"_s + dash + u"dex"_s + dash + u"more"_s,
         HandoffAck::switched(u"Co"_s, u"dex"_s + dash + u"more"_s)},
        {"blank detail is absent", u"Handoff: now running Pi"_s + dash + u"   "_s, HandoffAck::switched(u"Pi"_s)},
        {"no runtime before the separator", u"Handoff: now running"_s + dash + u"detail"_s, std::nullopt},
        {"a runtime of spaces", u"Handoff: now running    "_s + dash + u"detail"_s, std::nullopt},
        {"a switch naming nothing", u"Handoff: now running   "_s, std::nullopt},
        {"refusal with a reason", u"Handoff refused:   no such runtime  "_s,
         HandoffAck::refused(u"no such runtime"_s)},
        {"refusal prefix alone", u"Handoff refused: "_s, HandoffAck::refused(QString())},
        {"refusal prefix alone, trimmed", u"Handoff refused:"_s, HandoffAck::refused(QString())},
        {"refusal keeps a separator", u"Handoff refused: a"_s + dash + u"b"_s, HandoffAck::refused(u"a"_s + dash + u"b"_s)},
        {"revert without why", u"Handoff reverted: back on Pi"_s, HandoffAck::reverted(u"Pi"_s, QString())},
        {"revert with why", u"Handoff reverted: back on Claude Code"_s + dash + u"the switch timed out"_s,
         HandoffAck::reverted(u"Claude Code"_s, u"the switch timed out"_s)},
        {"revert naming nothing", u"Handoff reverted: back on"_s + dash + u"why"_s, std::nullopt},
        {"lower-case switch", u"handoff: now running Codex"_s, std::nullopt},
        {"lower-case refusal", u"handoff refused: no"_s, std::nullopt},
        {"lower-case revert", u"handoff reverted: back on Pi"_s, std::nullopt},
        {"a tab inside the prefix", u"Handoff:\tnow running Codex"_s, std::nullopt},
        {"a line break before", u"\nHandoff: now running Codex"_s, std::nullopt},
        {"a line break inside", u"Handoff: now running Codex\nHandoff refused: x"_s, std::nullopt},
        {"a line break after", u"Handoff refused: x\r\n"_s, std::nullopt},
        {"the marker alone", u"Handoff"_s, std::nullopt},
        {"another line", u"Workspace: published abcdef0 to main"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const AckCase& c : cases)
        EXPECT_EQ(HandoffAck::parse(c.line), c.expected) << c.label;
}

TEST(HandoffAck, RuntimeAndReasonByCase)
{
    // The detail "d" of a switch is not a reason: reason() stays empty for it below, and only
    // refusals and reverts report one.
    const HandoffAck switched = HandoffAck::switched(u"Codex"_s, u"d"_s);
    const HandoffAck refused = HandoffAck::refused(u"busy"_s);
    const HandoffAck reverted = HandoffAck::reverted(u"Pi"_s, u"failed"_s);
    EXPECT_EQ(switched.runtime(), u"Codex"_s);
    EXPECT_EQ(switched.reason(), std::nullopt);
    EXPECT_EQ(refused.runtime(), std::nullopt);
    EXPECT_EQ(refused.reason(), u"busy"_s);
    EXPECT_EQ(reverted.runtime(), u"Pi"_s);
    EXPECT_EQ(reverted.reason(), u"failed"_s);
}

TEST(HandoffAck, SplitRuntimeDetailTrimsBothSidesOfTheFirstSeparator)
{
    const QString dash = HandoffAck::kSeparator.toString();
    // The other expectations build their input from the constant and would follow a changed
    // spelling; this one fixes it as an em dash with a space on each side.
    EXPECT_EQ(dash, u" \u2014 "_s);
    EXPECT_EQ(HandoffAck::splitRuntimeDetail(u"  Codex  "_s), (HandoffAck::RuntimeDetail{u"Codex"_s, std::nullopt}));
    // The cut leaves " A " and " b " plus the rest. Only the outer ends are trimmed, so the blank
    // after b survives and the second separator stays in the detail.
    EXPECT_EQ(HandoffAck::splitRuntimeDetail(QString(u" A "_s + dash + u" b "_s + dash + u"c"_s)),
              (HandoffAck::RuntimeDetail{u"A"_s, u"b "_s + dash + u"c"_s}));
    // A detail that trims to nothing becomes absent, not an empty string.
    EXPECT_EQ(HandoffAck::splitRuntimeDetail(QString(u"A"_s + dash + u"\t"_s)),
              (HandoffAck::RuntimeDetail{u"A"_s, std::nullopt}));
    // An em dash without the spaces around it is part of the name.
    EXPECT_EQ(HandoffAck::splitRuntimeDetail(u"A\u2014b"_s), (HandoffAck::RuntimeDetail{u"A\u2014b"_s, std::nullopt}));
}

TEST(GitIdentity, MakeTrimsAndNeedsBoth)
{
    EXPECT_EQ(GitIdentity::make(u"   "_s, u"a@x.org"_s), std::nullopt);
    // Line breaks are trimmed here too, unlike in an acknowledgement line, where they reject the
    // input.
    EXPECT_EQ(GitIdentity::make(u" Ada \n"_s, u"\ta@x.org "_s), (GitIdentity{u"Ada"_s, u"a@x.org"_s}));
}

TEST(GitIdentity, MoveIdentityTakesItsAddressFromTheSetting)
{
    // Declared before the defaults so that it is destroyed after them and the folder outlives the
    // object using it.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    // Nothing has been stored yet, so this is the result for an unset address; it is kept to
    // compare with the blank setting later.
    const GitIdentity placeholder = GitIdentity::move(defaults);
    EXPECT_EQ(placeholder.name, u"Quillmar Move"_s);
    // Only the ending is checked, which leaves the rest of the placeholder free to change. The
    // .invalid domain is reserved and cannot belong to a real mailbox.
    EXPECT_TRUE(placeholder.email.endsWith(u".invalid"_s)) << placeholder.email.toStdString();

    defaults.setString(GitIdentity::kMoveEmailKey.toString(), u"  moves@example.org \n"_s);
    EXPECT_EQ(GitIdentity::move(defaults), (GitIdentity{u"Quillmar Move"_s, u"moves@example.org"_s}));
    // A blank setting would make an identity git refuses: the placeholder stands in.
    defaults.setString(GitIdentity::kMoveEmailKey.toString(), u"  "_s);
    EXPECT_EQ(GitIdentity::move(defaults), placeholder);
    // Git reads the committer from this variable, so the name has to reach the environment as well
    // as the record.
    EXPECT_EQ(GitIdentity::move(defaults).environment().value(u"GIT_COMMITTER_NAME"_s), u"Quillmar Move"_s);
}

} // namespace
