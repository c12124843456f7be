/*
 * Checks how a stored list of shared references is cleaned and how attachment names are reduced to
 * a plain file name. The context test runs the same cleaning from three sides: stored metadata, a
 * list, and the joined text for a variable. The attachment test walks a table of names and then
 * round-trips the binary data through JSON.
 */
#include "models/Sessions/SharedContext.h"
#include "models/Sessions/SpawnAttachment.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(SessionSharedContext, CleansTheStoredList)
{
    // The text is split at commas, trimmed, and stripped of blanks, repeats and the own reference,
    // which leaves a to g. The cut to five comes last; cutting the raw pieces first would leave
    // only a and b.
    const StringMap metadata{{SharedContext::key.toString(), QStringLiteral(",,a, b ,a,own,c,d,e,f,g")}};
    EXPECT_EQ(SharedContext::alsoKnows(metadata, QStringLiteral("own")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")}));
    // The own reference is not trimmed: " own" never matches an entry.
    EXPECT_EQ(SharedContext::normalize({QStringLiteral(" own ")}, QStringLiteral(" own")), QStringList{QStringLiteral("own")});
    // Repeats are matched by exact case, so both entries stay.
    EXPECT_EQ(SharedContext::normalize({QStringLiteral("A"), QStringLiteral("a")}, std::nullopt),
              (QStringList{QStringLiteral("A"), QStringLiteral("a")}));

    EXPECT_TRUE(SharedContext::alsoKnows(std::nullopt, std::nullopt).isEmpty());
    EXPECT_TRUE(SharedContext::alsoKnows(StringMap{}, std::nullopt).isEmpty());
    EXPECT_TRUE(SharedContext::alsoKnows(StringMap{{QStringLiteral("other"), QStringLiteral("a")}}, std::nullopt).isEmpty());

    // A list with nothing left after cleaning gives no value at all, not an empty text.
    EXPECT_EQ(SharedContext::variableValue({QStringLiteral(" "), QStringLiteral("\n")}, std::nullopt), std::nullopt);
    EXPECT_EQ(SharedContext::variableValue({QStringLiteral("x "), QStringLiteral("y"), QStringLiteral("own")}, QStringLiteral("own")),
              QStringLiteral("x,y"));
}

TEST(SessionSpawnAttachment, CleanFileName)
{
    // The last part between slashes is kept, backslashes become underscores, NUL is removed, and
    // leading dots and spaces are stripped: "..\..\evil.txt" turns into ".._.._evil.txt" and then
    // "_.._evil.txt". If nothing remains, the name is "attachment". The row with the NUL passes
    // its length, because fromUtf16 would otherwise stop there.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("reports/2024/q1.pdf"), QStringLiteral("q1.pdf")},
        {QStringLiteral("folder/"), QStringLiteral("folder")},
        {QStringLiteral("///"), QStringLiteral("_")},
        {QStringLiteral("..\\..\\evil.txt"), QStringLiteral("_.._evil.txt")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral(".."), QStringLiteral("attachment")},
        {QStringLiteral("..."), QStringLiteral("attachment")},
        {QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("   "), QStringLiteral("attachment")},
        {QStringLiteral("  .."), QStringLiteral("attachment")},
        {QStringLiteral(". . ."), QStringLiteral("attachment")},
        {QStringLiteral(". .x"), QStringLiteral("x")},
        {QString::fromUtf16(u"a\u0000b.txt", 7), QStringLiteral("ab.txt")},
        {QString(), QStringLiteral("attachment")},
        {QStringLiteral("Notes.TXT"), QStringLiteral("Notes.TXT")},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(SpawnAttachment::cleanFileName(name), expected);
    }

    // The explicit length is needed because the data starts with a zero byte. The two bytes 00 01
    // become "AAE=" in base64.
    const SpawnAttachment attachment{QStringLiteral("a.bin"), QByteArray("\x00\x01", 2)};
    EXPECT_EQ(encodeJson(attachment), QByteArray(R"({"data":"AAE=","name":"a.bin"})"));
    EXPECT_EQ(decodeJson<SpawnAttachment>(encodeJson(attachment)), attachment);
    EXPECT_THROW((void)decodeJson<SpawnAttachment>(R"({"name":"a"})"), DecodingError);
}
