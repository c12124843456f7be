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
    EXPECT_EQ(all.front().id, all.front().id.toUpper());

    EXPECT_EQ(namesOf(CaptureIngress::cases(sessions, 2)), (QStringList{q("newest"), q("failed")}));
    EXPECT_TRUE(CaptureIngress::cases(sessions, 0).isEmpty());
    EXPECT_TRUE(CaptureIngress::cases(sessions, -1).isEmpty());
    EXPECT_TRUE(CaptureIngress::cases({}, 25).isEmpty());
}

TEST(CaptureIngress, BearerToken)
{
    struct Case {
        std::optional<QString> header;
        std::optional<QString> token;
    };
    const Case cases[] = {
        {q("Bearer abc"), q("abc")},
        {q("BEARER abc"), q("abc")},
        {q("   bearer    abc \t "), q("abc")},
        {q("Bearer a b"), q("a b")},
        {q("Bearer \tabc"), q("abc")},
        {q("Bearer"), std::nullopt},
        {q("Bearer "), std::nullopt},
        {q("Bearer   \t "), std::nullopt},
        {q("Basic abc"), std::nullopt},
        {q("Bearerabc"), std::nullopt},
        {q("Bearer\tabc"), std::nullopt},
        {q("   "), std::nullopt},
        {q(""), std::nullopt},
        {std::nullopt, std::nullopt},
        // Line breaks are no blanks: they stay with the token.
        {q("Bearer abc\n"), q("abc\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureIngress::bearerToken(c.header), c.token) << c.header.value_or(q("(none)")).toStdString();
}

TEST(CaptureIngress, TokensMatch)
{
    struct Case {
        std::optional<QString> presented;
        std::optional<QString> expected;
        bool match;
    };
    const Case cases[] = {
        {q("abc"), q("abc"), true},
        {q("caf\u00e9"), q("caf\u00e9"), true},
        {q("abc"), q("abd"), false},
        {q("abc"), q("abcd"), false},
        {q("abcd"), q("abc"), false},
        {q("abc"), q("ABC"), false},
        {q(""), q(""), false},
        {q("abc"), q(""), false},
        {std::nullopt, q("abc"), false},
        {q("abc"), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureIngress::tokensMatch(c.presented, c.expected), c.match)
            << c.presented.value_or(q("(none)")).toStdString() << " / " << c.expected.value_or(q("(none)")).toStdString();
    }
}

TEST(CaptureIngress, MintedTokens)
{
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString token = CaptureIngress::mintToken();
        ASSERT_TRUE(shape.match(token).hasMatch()) << token.toStdString();
        // 43 characters carry the 32 bytes whole.
        ASSERT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 1000);
}

} // namespace
