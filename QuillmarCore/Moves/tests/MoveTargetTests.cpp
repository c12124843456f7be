/*
 * Checks how a requested host name is accepted or refused as the target of a move, and what each
 * refusal says to the user. The first test runs names against a fixed list of host summaries and
 * compares the refusal as a value; the second pins the sentences built from such values. Between
 * them they keep a missing reason apart from an empty one.
 */
#include "QuillmarCore/Moves/MoveTarget.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace quillmar;
using namespace quillmar::moves;
using namespace Qt::StringLiterals;

namespace quillmar::moves {

// Prints the sentence in failure messages; GoogleTest finds it through the namespace of the
// refusal.
inline void PrintTo(const MoveTargetRefusal& refusal, std::ostream* os)
{
    *os << '"' << refusal.explanation().toStdString() << '"';
}

} // namespace quillmar::moves

namespace {

// Leaving out the reason keeps it unset, which is not the same as passing an empty text: build-3
// and build-4 below differ in just that.
RuntimeHostSummary targetSummary(const QString& id, bool ok, const std::optional<QString>& reason = std::nullopt)
{
    RuntimeHostSummary summary;
    summary.id = id;
    summary.displayName = id;
    summary.ok = ok;
    summary.unavailableReason = reason;
    return summary;
}

} // namespace

TEST(MoveTargetResolution, RefusesOrAcceptsEachRequestedName)
{
    const QList<RuntimeHostSummary> hosts{
        targetSummary(u"mac-local"_s, true),
        targetSummary(u"build-1"_s, true),
        targetSummary(u"build-2"_s, false, u"its supervisor is not answering"_s),
        targetSummary(u"build-3"_s, false),
        targetSummary(u"build-4"_s, false, u""_s),
        // A later summary of a name never stands in for the first.
        targetSummary(u"build-2"_s, true),
    };
    // No expected refusal means the host is accepted. The hosts are part of the row so that one
    // case can run with an empty list.
    struct Row {
        const char* name;
        QString requested;
        QList<RuntimeHostSummary> hosts;
        bool alreadyMoving;
        std::optional<MoveTargetRefusal> expected;
    };
    // The first two rows show the order: a case already moving is refused before the name is
    // looked up. After that the name is trimmed, and a refusal carries the trimmed form, so `
    // nowhere\n` is reported as `nowhere`. Trimming is the only leniency; `Build-1` does not find
    // `build-1`.
    const QList<Row> rows{
        {"moving already wins over an unknown name", u"nowhere"_s, hosts, true, MoveTargetRefusal::alreadyMoving()},
        {"moving already wins over a ready host", u"build-1"_s, hosts, true, MoveTargetRefusal::alreadyMoving()},
        {"a ready host", u"build-1"_s, hosts, false, std::nullopt},
        {"this computer", u"mac-local"_s, hosts, false, std::nullopt},
        {"surrounding spaces and a line break are trimmed", u"  build-1 \n"_s, hosts, false, std::nullopt},
        {"the trimmed name is the unknown one", u" nowhere\n"_s, hosts, false, MoveTargetRefusal::unknownHost(u"nowhere"_s)},
        {"names match case-sensitively", u"Build-1"_s, hosts, false, MoveTargetRefusal::unknownHost(u"Build-1"_s)},
        {"an empty name", u""_s, hosts, false, MoveTargetRefusal::unknownHost(u""_s)},
        {"an empty list knows no host", u"mac-local"_s, {}, false, MoveTargetRefusal::unknownHost(u"mac-local"_s)},
        {"the first summary of a name decides", u"build-2"_s, hosts, false,
         MoveTargetRefusal::hostNotReady(u"build-2"_s, u"its supervisor is not answering"_s)},
        {"not ready without a reason", u"build-3\n"_s, hosts, false,
         MoveTargetRefusal::hostNotReady(u"build-3"_s, std::nullopt)},
        {"not ready with an empty reason", u"build-4"_s, hosts, false,
         MoveTargetRefusal::hostNotReady(u"build-4"_s, u""_s)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MoveTargetResolution::refusal(row.requested, row.hosts, row.alreadyMoving), row.expected);
    }
}

TEST(MoveTargetRefusal, SentencesWordForWord)
{
    // An unset reason falls back to `it hasn't verified as ready.`, while an empty one is used as
    // it stands, so the sentence for build-4 ends right after the colon and its space.
    const QList<std::pair<MoveTargetRefusal, QString>> golden{
        {MoveTargetRefusal::unknownHost(u"nowhere"_s),
         u"This computer doesn't know a runtime host called \u201Cnowhere\u201D. Add and verify it in Runtimes, then "
         u"try the move again."_s},
        {MoveTargetRefusal::hostNotReady(u"build-2"_s, u"its supervisor is not answering"_s),
         u"build-2 can't take this case right now: its supervisor is not answering"_s},
        {MoveTargetRefusal::hostNotReady(u"build-3"_s, std::nullopt),
         u"build-3 can't take this case right now: it hasn't verified as ready."_s},
        {MoveTargetRefusal::hostNotReady(u"build-4"_s, u""_s), u"build-4 can't take this case right now: "_s},
        {MoveTargetRefusal::alreadyMoving(),
         u"This case is already moving. Wait for that to finish, then move it again."_s},
    };
    for (const auto& [refusal, sentence] : golden)
        EXPECT_EQ(refusal.explanation(), sentence);
}
