// The capture server's rules: the cases offered to the extension, reading and comparing a
// bearer token, and new tokens.

#include "QuillmarCore/Capture/CaptureIngress.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/WorkSession.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The number gives the session its id and the third argument its age, a larger one being more
// recent, so that a table row shows everything the ordering depends on.
WorkSession session(int n, const char* name, std::int64_t updated, WorkSessionStatus status = WorkSessionStatus::active)
{
    WorkSession s;
    s.id = WorkSessionID(sampleUuid(n));
    s.name = q(name);
    s.updatedAt = sampleDate(updated);
    s.status = status;
    return s;
}

QStringList namesOf(const QList<CaptureCase>& cases)
{
    QStringList names;
    for (const CaptureCase& c : cases)
        names.append(c.name);
    return names;
}

TEST(CaptureIngress, CasesAreOpenSessionsMostRecentFirst)
{
    // The archived session has the latest date, 99, and would come first if it were not left out.
    // Failed and paused sessions stay. The two dated 50 must keep the order they have here, which
    // an unstable sort could swap.
    const QList<WorkSession> sessions{
        session(1, "old", 10),
        session(2, "archived", 99, WorkSessionStatus::archived),
        session(3, "tie first", 50),
        session(4, "failed", 70, WorkSessionStatus::failed),
        session(5, "tie second", 50, WorkSessionStatus::paused),
        session(6, "newest", 90),
    };
    const QList<CaptureCase> all = CaptureIngress::cases(sessions, CaptureIngress::kCaseLimit);
    EXPECT_EQ(namesOf(all), (QStringList{q("newest"), q("failed"), q("tie first"), q("tie second"), q("old")}));
    // The id is the session's upper-case UUID.
    EXPECT_EQ(all.front().id, uuidText(sampleUuid(6)));
    // Checks the letter case by itself, whatever form uuidText returns.
    EXPECT_EQ(all.front().id, all.front().id.toUpper());

    // The limit applies after filtering and sorting: the dates 90 and 70 win. Cutting the input to
    // two first would leave only "old".
    EXPECT_EQ(namesOf(CaptureIngress::cases(sessions, 2)), (QStringList{q("newest"), q("failed")}));
    EXPECT_TRUE(CaptureIngress::cases(sessions, 0).isEmpty());
    EXPECT_TRUE(CaptureIngress::cases(sessions, -1).isEmpty());
    EXPECT_TRUE(CaptureIngress::cases({}, 25).isEmpty());
}

TEST(CaptureIngress, MintedTokens)
{
    // 32 bytes are 256 bits, and at 6 bits a character that takes 42.67, so 43 characters without
    // padding. The "-" and "_" belong to the URL-safe alphabet.
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString token = CaptureIngress::mintToken();
        ASSERT_TRUE(shape.match(token).hasMatch()) << token.toStdString();
        // 43 characters carry the 32 bytes whole.
        ASSERT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
        seen.insert(token);
    }
    // A set keeps one copy of equal tokens, so a single repeat would make it smaller than 1000.
    EXPECT_EQ(seen.size(), 1000);
}

} // namespace
