/*
 * Checks how a build folder gets its version: a non-blank version file wins, otherwise the result
 * is a SHA-256 digest over the source files, worked out by a script run through a command runner.
 * The folder tests run the real script on temporary folders, while the runner tests put a fake in
 * its place to play a failed, unstartable or silent run. `runWithin` waits for each task and
 * bounds the wait. The last test pins the texts shown for image hints and build phases.
 */
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::tests::runWithin;

namespace {

// `write` and the two hash helpers work on the same temporary root, which is new for each test.
class BuildContextTest : public ::testing::Test {
protected:
    // Makes missing parent folders and replaces earlier content. The file closes when the helper
    // returns, so its bytes are on disk before the script reads them.
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Hashes only the sub-paths that go into the worker image, so files elsewhere in the root must
    // not count.
    std::optional<QString> workerHash()
    {
        return runWithin(BuildContext::folderContentHash(root.path(), BuildContext::workerImageSubPaths()),
                         std::chrono::seconds(30));
    }

    std::optional<QString> version() { return runWithin(BuildContext::contextVersion(root.path()), std::chrono::seconds(30)); }

    // The digest the pipeline must give: SHA-256 over "digest  path\n" lines sorted by path.
    QString expectedDigest(QStringList relativePaths)
    {
        // Sorted by UTF-8 bytes, because plain `QString` comparison goes by UTF-16 units and can
        // order rare characters differently.
        std::sort(relativePaths.begin(), relativePaths.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        QByteArray listing;
        for (const QString& path : relativePaths) {
            QFile file(root.filePath(path));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            // The same line form `sha256sum` prints: hex digest, two blanks, path relative to the
            // root. Having the path in the line makes a renamed file change the result too.
            listing += QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + "  "
                       + path.toUtf8() + "\n";
        }
        // The second hash turns the whole listing into one digest of fixed length.
        return QString::fromLatin1(QCryptographicHash::hash(listing, QCryptographicHash::Sha256).toHex());
    }

    QTemporaryDir root;
};

// 64 lowercase hex digits, the length of a SHA-256 digest.
const QRegularExpression kDigest(QStringLiteral("^[0-9a-f]{64}$"));

// Goes through the choices in turn: a filled version file, a blank one, no folder at all, and the
// supervisor's own version file.
TEST_F(BuildContextTest, VersionFileWinsTrimmedAndABlankOneFallsBackToTheHash)
{
    // A source to hash is present, so the result below shows that the version file takes
    // precedence.
    write(QStringLiteral("sdk/typescript/index.ts"), "export {}\n");
    write(QStringLiteral(".context-version"), "  2026.12.1 \n");
    EXPECT_EQ(version(), QStringLiteral("2026.12.1"));

    // Blank, with none of the hashed sub-paths on disk: still a digest, not nothing.
    QTemporaryDir empty;
    // A separate folder, because the root already holds a valid version file.
    QFile blank(QDir(empty.path()).filePath(QStringLiteral(".context-version")));
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    blank.write(" \n\t\n");
    blank.close();
    const std::optional<QString> digest =
        runWithin(BuildContext::contextVersion(empty.path()), std::chrono::seconds(30));
    ASSERT_TRUE(digest);
    EXPECT_TRUE(kDigest.match(*digest).hasMatch()) << digest->toStdString();

    // No folder means no version, and not a digest of nothing.
    EXPECT_EQ(runWithin(BuildContext::contextVersionIfFolder(std::nullopt)), std::nullopt);

    // The root still holds "2026.12.1" in the other version file, so this also shows that the
    // supervisor's version is read from its own file.
    write(QStringLiteral(".supervisor-context-version"), "sup-7\n");
    EXPECT_EQ(runWithin(BuildContext::supervisorContextVersion(root.path()), std::chrono::seconds(30)),
              QStringLiteral("sup-7"));
}

// Compares the script's result with the digest computed here by other means, then checks what must
// change it and what must not.
TEST_F(BuildContextTest, HashCoversSourcesOnlyAndMatchesTheLineForm)
{
    write(QStringLiteral("sdk/typescript/index.ts"), "export const a = 1;\n");
    write(QStringLiteral("containers/agent-shim/Dockerfile"), "FROM scratch\n");
    write(QStringLiteral("other/ignored.txt"), "not hashed\n");
    const std::optional<QString> base = workerHash();
    ASSERT_TRUE(base);
    // The paths are passed unsorted; the helper puts "containers/" before "sdk/", as the script
    // has to.
    EXPECT_EQ(*base, expectedDigest({QStringLiteral("sdk/typescript/index.ts"),
                                     QStringLiteral("containers/agent-shim/Dockerfile")}));

    // Excluded folders, version files and folders outside the sub-paths change nothing.
    for (const char* path : {"sdk/typescript/node_modules/x/index.js", "sdk/typescript/dist/a.js",
                             "containers/agent-shim/.git/HEAD", "containers/agent-shim/.build/o",
                             "sdk/typescript/.context-version", "containers/agent-shim/.supervisor-context-version",
                             "other/more.txt"}) {
        // The noise files stay, so each round also checks all those before it together.
        write(QString::fromLatin1(path), "noise");
        EXPECT_EQ(workerHash(), base) << path;
    }

    // Same path with new content: the digest depends on the bytes and not on names alone.
    write(QStringLiteral("containers/agent-shim/Dockerfile"), "FROM scratch\nRUN true\n");
    const std::optional<QString> edited = workerHash();
    ASSERT_TRUE(edited);
    EXPECT_NE(*edited, *base);
}

// Guards the hand-over of file names inside the script, where a name split at a blank or a line
// feed would be lost or read as another file.
TEST_F(BuildContextTest, NamesWithBlanksQuotesAndLineFeedsAreHashedAsThemselves)
{
    write(QStringLiteral("sdk/typescript/plain.ts"), "plain");
    const std::optional<QString> before = workerHash();
    ASSERT_TRUE(before);

    // Each odd name holds content of its own; "plain.ts" beside the spaced name must not be
    // hashed twice, nor must the quote or the line feed stop the run.
    struct Case {
        const char* name;
        QString path;
    };
    const QList<Case> cases{
        {"a space", QStringLiteral("sdk/typescript/my plain.ts")},
        {"a quote", QStringLiteral("sdk/typescript/it's \"quoted\".ts")},
        {"a line feed", QStringLiteral("sdk/typescript/two\nlines.ts")},
    };
    // Files of earlier cases stay on disk, so each round is compared with the last digest and not
    // with the first one.
    std::optional<QString> previous = before;
    for (const Case& c : cases) {
        write(c.path, QByteArray("content of ") + c.name);
        const std::optional<QString> now = workerHash();
        ASSERT_TRUE(now) << c.name;
        EXPECT_TRUE(kDigest.match(*now).hasMatch()) << c.name;
        EXPECT_NE(*now, *previous) << c.name;
        // The same again: stable.
        EXPECT_EQ(workerHash(), now) << c.name;
        // Changing only that file changes the digest, so it was read under its own name.
        write(c.path, QByteArray("other content of ") + c.name);
        // Only the content has changed since `now`; an equal digest would mean the file had been
        // skipped.
        const std::optional<QString> changed = workerHash();
        EXPECT_NE(changed, now) << c.name;
        previous = changed;
    }
}

// The folder's name holds a command substitution and a quote that would end a quoted string, the
// two ways a spliced path could turn into code.
TEST_F(BuildContextTest, FolderReachesTheScriptAsAnArgument)
{
    // A folder whose name would run a command if it were spliced into the script text.
    const QString odd = root.filePath(QStringLiteral("ctx $(touch pwned) ';touch pwned2;'"));
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/sdk/typescript")));
    QFile file(odd + QStringLiteral("/sdk/typescript/a.ts"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    const std::optional<QString> digest =
        runWithin(BuildContext::folderContentHash(odd, BuildContext::workerImageSubPaths()), std::chrono::seconds(30));
    ASSERT_TRUE(digest);
    EXPECT_TRUE(kDigest.match(*digest).hasMatch());
    // A relative `touch` writes wherever the shell stands, so one file is looked for in the test's
    // current directory and the other in the folder the script changes to.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(odd).filePath(QStringLiteral("pwned2"))));

    // A folder that does not exist: the script fails its `cd`, so there is no version.
    EXPECT_EQ(runWithin(BuildContext::folderContentHash(root.filePath(QStringLiteral("missing")), {}),
                        std::chrono::seconds(30)),
              std::nullopt);
}

// Any run without a usable result must give no version, whether it exits with an error, can't be
// started or prints only blanks.
TEST(BuildContextRunner, ATimedOutOrUnstartableRunGivesNoVersion)
{
    // Captured by reference and read after the run, to learn which timeout the hash asked for.
    double askedTimeout = 0;
    const process::CommandRunner timedOut([&askedTimeout](QString, QStringList, double timeout,
                                                          async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        askedTimeout = timeout;
        process::CommandResult result;
        // Output that would pass as a version, so the exit code alone must cause the refusal.
        result.stdout = QStringLiteral("abc\n");
        result.exitCode = 15;
        co_return result;
    });
    EXPECT_EQ(runWithin(BuildContext::folderContentHash(QStringLiteral("/tmp"), {}, timedOut)), std::nullopt);
    // In seconds; the hash sets this itself, as the test passes none.
    EXPECT_EQ(askedTimeout, 60);

    const process::CommandRunner unstartable(
        [](QString, QStringList, double, async::CancellationToken) -> QCoro::Task<process::CommandResult> {
            throw process::CommandRunnerError::spawnFailed();
            // Never reached, but it makes the lambda a coroutine, so the exception travels in the
            // task and surfaces when it is awaited, as with a real runner.
            co_return process::CommandResult{};
        });
    EXPECT_EQ(runWithin(BuildContext::folderContentHash(QStringLiteral("/tmp"), {}, unstartable)), std::nullopt);

    const process::CommandRunner blank(
        [](QString, QStringList, double, async::CancellationToken) -> QCoro::Task<process::CommandResult> {
            process::CommandResult result;
            // Trimmed to nothing, which counts as no version and not as an empty one.
            result.stdout = QStringLiteral(" \n");
            co_return result;
        });
    EXPECT_EQ(runWithin(BuildContext::folderContentHash(QStringLiteral("/tmp"), {}, blank)), std::nullopt);
}

TEST(BuildContextTexts, HintsAndPhaseSentences)
{
    struct HintCase {
        QString reference;
        QString hint;
    };
    // The hint goes by the last non-empty part between colons: "registry:5000/x:quant::" gives
    // "quant", and "docs" without a colon is itself that part. A part that isn't known, or that
    // differs in case such as "Docs", falls back to the sentence with the whole reference, which
    // for an empty reference ends after "for ".
    const QList<HintCase> hints{
        {QStringLiteral("quillmar/agent:hermes"), QStringLiteral("Scripts/build-hermes-image.sh")},
        {QStringLiteral("docs"), QStringLiteral("Scripts/build-docs-image.sh")},
        {QStringLiteral("quillmar/agent:Docs"), QStringLiteral("the container build for quillmar/agent:Docs")},
        {QStringLiteral("quillmar/agent"), QStringLiteral("the container build for quillmar/agent")},
        {QStringLiteral("registry:5000/x:quant::"), QStringLiteral("Scripts/build-quant-image.sh")},
        {QString(), QStringLiteral("the container build for ")},
    };
    for (const HintCase& c : hints)
        EXPECT_EQ(BuildContext::imageBuildHint(c.reference), c.hint) << c.reference.toStdString();

    const QString image = QStringLiteral("quillmar/agent:claude");
    const QString host = QStringLiteral("build-box");
    // The ellipsis and the dash are built from code points, so the comparison does not depend on
    // how this source is encoded.
    EXPECT_EQ(BuildContext::imagePhaseText(RemoteImagePhase::probing(), image, host),
              QStringLiteral("Checking whether build-box has quillmar/agent:claude") + QChar(0x2026));
    EXPECT_EQ(BuildContext::imagePhaseText(RemoteImagePhase::shipping(), image, host),
              QStringLiteral("Sending the worker image's build context to build-box") + QChar(0x2026));
    // The flag tells a rebuild after an update from a first build; the two differ in the whole
    // sentence, including how long the user is told to wait.
    EXPECT_EQ(BuildContext::imagePhaseText(RemoteImagePhase::building(true), image, host),
              QStringLiteral("Rebuilding quillmar/agent:claude on build-box after an app update ") + QChar(0x2014)
                  + QStringLiteral(" a few minutes."));
    EXPECT_EQ(BuildContext::imagePhaseText(RemoteImagePhase::building(false), image, host),
              QStringLiteral("Building quillmar/agent:claude on build-box for the first time. This builds it from "
                             "the app's build context over the host's base image and takes several minutes; it "
                             "happens once per host."));
}

} // namespace
