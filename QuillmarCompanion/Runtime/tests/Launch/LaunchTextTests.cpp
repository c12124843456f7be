// The text rules of worker launch: inbox paths, environment lines, cache-mount checks and
// digest text.

#include "QuillmarCompanion/Runtime/Launch/LaunchText.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace launchtext;

// A mount counts only if it ends in a colon followed by the whole container path. A subfolder, a
// trailing ":ro", another case or a bare path therefore does not match.
TEST(LaunchText, MountsTargetComparesTheWholeSuffix)
{
    struct Case {
        const char* name;
        QStringList mounts;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"exact", {QStringLiteral("/home/u/.cache/uv:/root/.cache/uv")}, true},
        {"one of several",
         {QStringLiteral("/src:/app"), QStringLiteral("/home/u/.cache/uv:/root/.cache/uv")}, true},
        {"folder below", {QStringLiteral("/home/u/.cache/uv:/root/.cache/uv/python")}, false},
        {"with options", {QStringLiteral("/home/u/.cache/uv:/root/.cache/uv:ro")}, false},
        {"other case", {QStringLiteral("/home/u/.cache/uv:/ROOT/.cache/uv")}, false},
        {"without the colon", {QStringLiteral("/root/.cache/uv")}, false},
        {"empty list", {}, false},
    };
    const QString uvPath = QStringLiteral("/root/.cache/uv");
    // Counts how often the path is asked for, to pin down when the function form calls back.
    int asked = 0;
    const std::function<QString()> uvFunction = [&] {
        ++asked;
        return uvPath;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three forms, by known cache, by path and by function, must agree on each row.
        EXPECT_EQ(mountsTarget(c.mounts, CacheMount::uv), c.expected);
        EXPECT_EQ(mountsTarget(c.mounts, uvPath), c.expected);
        EXPECT_EQ(mountsTarget(c.mounts, uvFunction), c.expected);
    }
    // The function form asks for the path at each comparison.
    asked = 0;
    EXPECT_FALSE(mountsTarget({QStringLiteral("/a:/b"), QStringLiteral("/c:/d")}, uvFunction));
    // Neither of the two mounts matches, so the path is asked for twice: it is not fetched once
    // and kept.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(mountsTarget({QStringLiteral("/g:/root/go/pkg/mod")}, CacheMount::goModules));
    EXPECT_TRUE(mountsTarget({QStringLiteral("/p:/root/.cache/ms-playwright")}, CacheMount::playwright));
}

// Each entry has to become exactly one NAME=value line. An entry that could be read as something
// else is left out whole, not repaired.
TEST(LaunchText, EnvironmentLinesKeepTheMapOrderAndLeaveOutWhatWouldNotStayOneVariable)
{
    EXPECT_TRUE(environmentLines(QMap<QString, QString>()).isEmpty());
    EXPECT_EQ(environmentLines(QMap<QString, QString>{{QStringLiteral("A"), QStringLiteral("1")}}),
              QStringList{QStringLiteral("A=1")});

    // QMap sorts by key, so the lines come out as EMPTY_VALUE, QUILLMAR_WORKSPACE,
    // WITH_EQUALS_VALUE, whatever the order of insertion.
    QMap<QString, QString> variables;
    variables.insert(QStringLiteral("QUILLMAR_WORKSPACE"), QStringLiteral("/work space"));
    variables.insert(QStringLiteral("EMPTY_VALUE"), QString());
    // An equals sign is harmless in a value, since the first one ends the name. In a name, as in
    // "A=B" below, it would move that boundary.
    variables.insert(QStringLiteral("WITH_EQUALS_VALUE"), QStringLiteral("a=b"));
    variables.insert(QString(), QStringLiteral("no name"));
    variables.insert(QStringLiteral("A=B"), QStringLiteral("x"));
    // Written out, this would give a second line, INJECTED=1, and so a variable nobody set.
    variables.insert(QStringLiteral("LF_VALUE"), QStringLiteral("x\nINJECTED=1"));
    variables.insert(QStringLiteral("CR_VALUE"), QStringLiteral("x\ry"));
    variables.insert(QStringLiteral("NUL_VALUE"), QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y"));
    variables.insert(QStringLiteral("LF\nNAME"), QStringLiteral("x"));

    EXPECT_EQ(environmentLines(variables),
              (QStringList{QStringLiteral("EMPTY_VALUE="), QStringLiteral("QUILLMAR_WORKSPACE=/work space"),
                           QStringLiteral("WITH_EQUALS_VALUE=a=b")}));
}

// Left out are empty names, "." and "..", and names with a slash or a NUL. Spaces are fine, and
// "..hidden" stays because only the exact name ".." means the parent folder.
TEST(LaunchText, ContainerInboxPathsKeepOrderAndLeaveOutNamesThatAreNotPlain)
{
    EXPECT_TRUE(containerInboxPaths({}).isEmpty());
    EXPECT_EQ(containerInboxPaths({QStringLiteral("b.txt"), QStringLiteral("a notes.md"), QString(),
                                   QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../etc/passwd"),
                                   QStringLiteral("sub/file"), QStringLiteral("nul") + QChar(u'\0'),
                                   QStringLiteral("..hidden")}),
              (QStringList{QStringLiteral("/app/inbox/b.txt"), QStringLiteral("/app/inbox/a notes.md"),
                           QStringLiteral("/app/inbox/..hidden")}));
}

// The SHA-1 of empty input is a well-known value, so the expected text does not depend on the code
// under test. Its 20 bytes give 20 strings of two digits.
TEST(LaunchText, DigestHexOfTheEmptyInputIsThePublishedDigest)
{
    const QStringList bytes = digestHex(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
    EXPECT_EQ(bytes.size(), 20);
    EXPECT_EQ(bytes.join(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // The length is passed because the data begins with a NUL, which would otherwise end it at
    // once. Small bytes keep their leading zero, as in "0f".
    EXPECT_EQ(digestHex(QByteArray("\x00\x0f\xf0", 3)),
              (QStringList{QStringLiteral("00"), QStringLiteral("0f"), QStringLiteral("f0")}));
}

} // namespace
} // namespace quillmar::runtime::tests
