/*
 * Follows the path from a recipe to a derived image: the manifest puts the install lists in order,
 * the stamp hashes them with the base image, the Dockerfile is generated, and derivedImage joins
 * these or refuses. Expected values come from outside the tested code where possible: stamps from
 * the system's sha256sum, Dockerfiles from golden files. The tests therefore need /bin/sh,
 * sha256sum and the golden directory named by a macro at build time. Tables of cases run under
 * SCOPED_TRACE, so a failure names its row.
 */
#include "QuillmarCore/Sandbox/RecipeImageBake.h"

#include "LogCapture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <optional>

using namespace quillmar;
using namespace quillmar::sandboxrules;

namespace {

const QString kBase = QStringLiteral("quillmar/agent:claude");
// Has the 64 hexadecimal digits of a real stamp but is fixed, so the goldens don't change when the
// stamp's calculation does.
const QString kFixedStamp = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Passes the version on as written, blank ones included; dropping those is the manifest's task,
// which the tests check.
Toolchain tool(Toolchain::Kind kind, const char* version)
{
    return Toolchain{kind, QString::fromUtf8(version)};
}

QStringList specs(const RecipeInstallManifest& manifest)
{
    QStringList out;
    for (const Toolchain& toolchain : manifest.toolchains())
        out << toolchain.spec();
    return out;
}

// Returns nothing when the file can't be opened. Callers must check for that, or a missing golden
// would only show up as a difference in content.
QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_SANDBOX_GOLDEN_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The SHA-256 that sha256sum prints for the lines printf writes, one line feed after each.
QString sha256sumOfLines(const QStringList& lines)
{
    QProcess shell;
    // The lines travel as separate arguments, so the shell doesn't interpret the blanks or ">" in
    // them. The word "sh" fills $0; without it the first line would land there and be missing from
    // "$@". printf repeats its format for each argument, which ends every line, the last included,
    // with a line feed.
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$@\" | sha256sum"),
                            QStringLiteral("sh")}
                    + lines);
    // The returned text can't equal a stamp, so a missing tool or a timeout fails the comparison
    // and says why.
    if (!shell.waitForFinished(10000) || shell.exitCode() != 0)
        return QStringLiteral("sha256sum failed");
    // sha256sum prints the digest, blanks and a file name; only the part before the first blank is
    // wanted.
    return QString::fromLatin1(shell.readAllStandardOutput()).section(u' ', 0, 0);
}

} // namespace

TEST(RecipeInstallManifest, NormalisesEveryList)
{
    struct Case {
        const char* name;
        RecipeInstallManifest manifest;
        QStringList apt, pip, npm, toolchains;
    };
    // In the first row "  git" with a tab and "git" become one entry, and the empty and line-feed
    // entries vanish. In the second, "1.10" stands before "1.9" because the versions are compared
    // as text, where "1" sorts before "9". In the third, the blank in front of " 1.22" is kept, so
    // two entries remain and the padded one sorts first.
    const Case cases[] = {
        {"trimmed, blanks and repeats dropped, sorted",
         RecipeInstallManifest({QStringLiteral("  git\t"), QStringLiteral(" curl "), QStringLiteral("git"),
                                QString(), QStringLiteral("\n")},
                               {QStringLiteral("requests"), QStringLiteral("Flask"), QStringLiteral("requests ")},
                               {QStringLiteral("typescript"), QStringLiteral("@types/node")}, {}),
         {QStringLiteral("curl"), QStringLiteral("git")},
         {QStringLiteral("Flask"), QStringLiteral("requests")},
         {QStringLiteral("@types/node"), QStringLiteral("typescript")},
         {}},
        {"toolchains: go, python, rust; versions as text; exact repeats and blank versions dropped",
         RecipeInstallManifest({}, {}, {},
                               {tool(Toolchain::Kind::rust, "1.9"), tool(Toolchain::Kind::python, "3.12"),
                                tool(Toolchain::Kind::rust, "1.10"), tool(Toolchain::Kind::go, "1.22"),
                                tool(Toolchain::Kind::rust, "1.9"), tool(Toolchain::Kind::rust, "   "),
                                tool(Toolchain::Kind::go, "")}),
         {},
         {},
         {},
         {QStringLiteral("go@1.22"), QStringLiteral("python@3.12"), QStringLiteral("rust@1.10"),
          QStringLiteral("rust@1.9")}},
        {"a kept version stays as written, so a padded one is another version",
         RecipeInstallManifest({}, {}, {}, {tool(Toolchain::Kind::go, " 1.22"), tool(Toolchain::Kind::go, "1.22")}),
         {},
         {},
         {},
         {QStringLiteral("go@ 1.22"), QStringLiteral("go@1.22")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lists are compared element by element, so a wrong order fails just like a wrong
        // entry.
        EXPECT_EQ(c.manifest.apt(), c.apt);
        EXPECT_EQ(c.manifest.pip(), c.pip);
        EXPECT_EQ(c.manifest.npm(), c.npm);
        EXPECT_EQ(specs(c.manifest), c.toolchains);
    }
}

TEST(RecipeInstallManifest, ReadsARecipeAndListsEntriesInOrder)
{
    WorkerRecipe recipe;
    recipe.id = QStringLiteral("scraper");
    recipe.aptPackages = {QStringLiteral("jq"), QStringLiteral("curl")};
    recipe.pipPackages = {QStringLiteral("scrapy")};
    recipe.npmPackages = {QStringLiteral("zx"), QStringLiteral("cheerio")};
    recipe.toolchains = {tool(Toolchain::Kind::rust, "1.93.0"), tool(Toolchain::Kind::go, "1.22")};
    const RecipeInstallManifest manifest(recipe);
    // Both ways of building a manifest, from a recipe and from its four lists, must give equal
    // objects.
    EXPECT_EQ(manifest, RecipeInstallManifest(recipe.aptPackages, recipe.pipPackages, recipe.npmPackages,
                                              recipe.toolchains));
    // The order is apt, pip, npm, toolchains, each sorted within itself: "curl" and "jq" come
    // first although "cheerio" sorts before them.
    EXPECT_EQ(manifest.entries(),
              QStringList({QStringLiteral("curl"), QStringLiteral("jq"), QStringLiteral("scrapy"),
                           QStringLiteral("cheerio"), QStringLiteral("zx"), QStringLiteral("go@1.22"),
                           QStringLiteral("rust@1.93.0")}));
    EXPECT_FALSE(manifest.isEmpty());
    // A pip package alone doesn't count as installing Python; the recipe here names only rust and
    // go toolchains.
    EXPECT_FALSE(manifest.installsPython());
    // Emptiness is judged after normalising, so a manifest given only blank entries is empty.
    EXPECT_TRUE(RecipeInstallManifest({QStringLiteral("  ")}, {}, {}, {tool(Toolchain::Kind::rust, " ")}).isEmpty());
}

TEST(RecipeInstallManifest, PlaywrightAndPythonAreRecognised)
{
    // The package name is compared as a whole and without regard to case. A version or an extra
    // such as "[all]" may follow it, but "playwright_stealth" and "playwrights" are names of other
    // packages, and so is one that only ends in the word.
    const struct {
        const char* pip;
        bool playwright;
    } cases[] = {
        {"playwright", true},        {"playwright==1.4", true},  {"Playwright[all]", true},
        {"PLAYWRIGHT>=1.40,<2", true}, {"pytest-playwright", false}, {"playwright_stealth", false},
        {"playwrights", false},      {"requests", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pip);
        EXPECT_EQ(RecipeInstallManifest({}, {QString::fromUtf8(c.pip)}, {}, {}).needsPlaywright(), c.playwright);
    }
    EXPECT_TRUE(RecipeInstallManifest({}, {}, {}, {tool(Toolchain::Kind::python, "3.12")}).installsPython());
    // Only a toolchain of the python kind counts, not a pip package that happens to be called
    // "python".
    EXPECT_FALSE(RecipeInstallManifest({}, {QStringLiteral("python")}, {}, {tool(Toolchain::Kind::go, "1.22")})
                     .installsPython());
}

TEST(RecipeImageBake, StampIsTheSha256sumOfItsSevenLines)
{
    // The packages and toolchains are given out of order on purpose: the hashed lines below hold
    // "curl git" and put go before rust, so the stamp must be made from the normalised lists.
    const RecipeInstallManifest manifest({QStringLiteral("git"), QStringLiteral("curl")},
                                         {QStringLiteral("requests>=2.31")}, {QStringLiteral("typescript")},
                                         {tool(Toolchain::Kind::rust, "1.93.0"), tool(Toolchain::Kind::go, "1.22")});
    const QString stamp = RecipeImageBake::stamp(manifest, kBase, QStringLiteral("v7"));
    EXPECT_EQ(stamp, sha256sumOfLines({QStringLiteral("quillmar/derived-image/1"),
                                       QStringLiteral("base=quillmar/agent:claude"), QStringLiteral("baseVersion=v7"),
                                       QStringLiteral("apt=curl git"), QStringLiteral("pip=requests>=2.31"),
                                       QStringLiteral("npm=typescript"),
                                       QStringLiteral("toolchains=go@1.22 rust@1.93.0")}));
    // Without a base version the line stays and ends after its equals sign.
    EXPECT_EQ(RecipeImageBake::stamp(manifest, kBase, std::nullopt),
              sha256sumOfLines({QStringLiteral("quillmar/derived-image/1"),
                                QStringLiteral("base=quillmar/agent:claude"), QStringLiteral("baseVersion="),
                                QStringLiteral("apt=curl git"), QStringLiteral("pip=requests>=2.31"),
                                QStringLiteral("npm=typescript"), QStringLiteral("toolchains=go@1.22 rust@1.93.0")}));
    // Empty lists keep their lines as well, so seven lines are hashed whatever the manifest holds.
    EXPECT_EQ(RecipeImageBake::stamp(RecipeInstallManifest(), kBase, std::nullopt),
              sha256sumOfLines({QStringLiteral("quillmar/derived-image/1"),
                                QStringLiteral("base=quillmar/agent:claude"), QStringLiteral("baseVersion="),
                                QStringLiteral("apt="), QStringLiteral("pip="), QStringLiteral("npm="),
                                QStringLiteral("toolchains=")}));
}

TEST(RecipeImageBake, StampFollowsWhatIsInstalledIntoWhat)
{
    const RecipeInstallManifest manifest({QStringLiteral("curl"), QStringLiteral("git")}, {}, {},
                                         {tool(Toolchain::Kind::go, "1.22"), tool(Toolchain::Kind::rust, "1.9")});
    // The same content in another order, with a padded entry, an empty one and repeats. It must
    // give the same stamp, or an unchanged recipe would look changed.
    const RecipeInstallManifest reordered({QStringLiteral("git "), QStringLiteral("curl"), QStringLiteral("git"),
                                           QString()},
                                          {}, {},
                                          {tool(Toolchain::Kind::rust, "1.9"), tool(Toolchain::Kind::go, "1.22"),
                                           tool(Toolchain::Kind::rust, "1.9")});
    const QString stamp = RecipeImageBake::stamp(manifest, kBase, QStringLiteral("v1"));
    EXPECT_EQ(RecipeImageBake::stamp(reordered, kBase, QStringLiteral("v1")), stamp);
    EXPECT_NE(RecipeImageBake::stamp(manifest, kBase, QStringLiteral("v2")), stamp);
    // A missing base version is a state of its own and not a match for "v1".
    EXPECT_NE(RecipeImageBake::stamp(manifest, kBase, std::nullopt), stamp);
    EXPECT_NE(RecipeImageBake::stamp(manifest, QStringLiteral("quillmar/agent:codex"), QStringLiteral("v1")), stamp);
    // The same two names, but "git" moves from apt to pip. The labels of the lines keep the lists
    // apart, so the stamp changes.
    EXPECT_NE(RecipeImageBake::stamp(RecipeInstallManifest({QStringLiteral("curl")}, {QStringLiteral("git")}, {},
                                                           manifest.toolchains()),
                                     kBase, QStringLiteral("v1")),
              stamp);

    // The tag stays; only the stamp says whether the image under it is current.
    const auto first = RecipeImageBake::derivedImage(QStringLiteral("tools"), manifest, kBase, QStringLiteral("v1"));
    const auto second = RecipeImageBake::derivedImage(QStringLiteral("tools"), manifest, kBase, QStringLiteral("v2"));
    // Both optionals are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->tag, second->tag);
    EXPECT_NE(first->stamp, second->stamp);
}

TEST(RecipeImageBake, DockerfileMatchesItsGoldensByteForByte)
{
    // Covers a version specifier, Playwright with an extra, and a Python toolchain in one
    // manifest. The unsorted and padded apt entries mean that the text must come from the
    // normalised lists.
    const RecipeInstallManifest hermetic(
        {QStringLiteral("git"), QStringLiteral(" curl ")},
        {QStringLiteral("requests>=2.31"), QStringLiteral("Playwright[all]==1.49.0")}, {QStringLiteral("typescript")},
        {tool(Toolchain::Kind::rust, "1.93.0"), tool(Toolchain::Kind::python, "3.12")});
    const RecipeInstallManifest aptOnly({QStringLiteral("curl")}, {}, {}, {});
    // The rows refer to the manifests above rather than copying them, so those must outlive the
    // table.
    const struct {
        const char* golden;
        const RecipeInstallManifest& manifest;
        const char* recipe;
        int emDashes;
    } cases[] = {
        {"web-scraper.Dockerfile", hermetic, "web-scraper", 3},
        {"apt-only.Dockerfile", aptOnly, "apt-only", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const QByteArray expected = golden(c.golden);
        // Stops when the golden is missing or empty, before the checks that read its content.
        ASSERT_FALSE(expected.isEmpty());
        // The golden itself: em dashes where the generated text has them, one final line feed.
        EXPECT_EQ(expected.count("\xe2\x80\x94"), c.emDashes);
        EXPECT_TRUE(expected.endsWith("true; }\n"));
        // Encoded as UTF-8 before comparing, so line ends and the final line feed count too.
        EXPECT_EQ(RecipeImageBake::dockerfile(c.manifest, QString::fromUtf8(c.recipe), kBase, kFixedStamp).toUtf8(),
                  expected);
    }
}

TEST(RecipeImageBake, PytestPlaywrightAddsNoHermeticPath)
{
    // The package name contains "playwright" but isn't that package, so neither the comment nor
    // the variable for the browsers may appear.
    const QString text = RecipeImageBake::dockerfile(
        RecipeInstallManifest({}, {QStringLiteral("pytest-playwright")}, {}, {tool(Toolchain::Kind::go, "1.22")}),
        QStringLiteral("tests"), kBase, kFixedStamp);
    EXPECT_FALSE(text.contains(u"Hermetic"));
    EXPECT_FALSE(text.contains(u"PLAYWRIGHT_BROWSERS_PATH"));
    // The variables must follow each other directly, toolchains before pip, with no line for the
    // empty npm list between pip and the command. Each doubled backslash stands for one that
    // continues the line in the Dockerfile.
    EXPECT_TRUE(text.contains(u"RUN QUILLMAR_TOOLCHAINS=\"go@1.22\" \\\n    QUILLMAR_SETUP_PIP=\"pytest-playwright\" \\\n"
                              u"    node /app/dist/shim.js --install-only \\\n"));
}

TEST(RecipeImageBake, DerivedImageOfARecipe)
{
    WorkerRecipe recipe;
    // The blanks around the ID must be gone wherever it is used: in the tag, in recipeID and in
    // the Dockerfile.
    recipe.id = QStringLiteral("  data_crunch-2 ");
    recipe.pipPackages = {QStringLiteral("pandas>=2.0,<3"), QStringLiteral("polars[all]~=1.0")};
    recipe.npmPackages = {QStringLiteral("@scope/pkg@^1.2.3"), QStringLiteral("left-pad!=1.0.0")};
    // The rust toolchain has no version and is dropped, so it is no reason to refuse the recipe.
    recipe.toolchains = {tool(Toolchain::Kind::python, "3.12"), tool(Toolchain::Kind::rust, "")};
    const auto image = RecipeImageBake::derivedImage(recipe, kBase, QStringLiteral("v3"));
    ASSERT_TRUE(image);
    const RecipeInstallManifest manifest(recipe);
    // The repository part of the base image stays, and "r-" with the recipe's ID takes the place
    // of its tag: "claude" becomes "r-data_crunch-2".
    EXPECT_EQ(image->tag, QStringLiteral("quillmar/agent:r-data_crunch-2"));
    EXPECT_EQ(image->recipeID, QStringLiteral("data_crunch-2"));
    EXPECT_EQ(image->manifest, manifest);
    EXPECT_EQ(image->stamp, RecipeImageBake::stamp(manifest, kBase, QStringLiteral("v3")));
    // The Dockerfile must carry the image's own stamp, so it is generated again from that value
    // and compared whole.
    EXPECT_EQ(image->dockerfile,
              RecipeImageBake::dockerfile(manifest, QStringLiteral("data_crunch-2"), kBase, image->stamp));
    EXPECT_EQ(image->stamp.size(), 64);
    // The overload that takes an ID and a manifest gets the untrimmed ID and must still give an
    // equal image.
    EXPECT_EQ(RecipeImageBake::derivedImage(recipe.id, manifest, kBase, QStringLiteral("v3")), image);
}

TEST(RecipeImageBake, RefusesWhatTheDockerfileMayNotCarry)
{
    // The longest entry accepted and the shortest one refused for its length.
    const QString longest = QString(200, u'a');
    const QString tooLong = QString(201, u'a');
    struct Case {
        const char* name;
        // Optional, so that no ID at all and an empty ID are separate rows; both are refused.
        std::optional<QString> recipeID;
        RecipeInstallManifest manifest;
        QString base;
        bool accepted;
    };
    // The helpers put a single entry into a single list, so the entry under test is the only thing
    // that differs from an accepted manifest.
    const auto apt = [](const QString& entry) { return RecipeInstallManifest({entry}, {}, {}, {}); };
    // Read as UTF-8, so the two bytes in the "caf" row are one letter and not two.
    const auto pip = [](const char* entry) { return RecipeInstallManifest({}, {QString::fromUtf8(entry)}, {}, {}); };
    const auto npm = [](const char* entry) { return RecipeInstallManifest({}, {}, {QString::fromUtf8(entry)}, {}); };
    const auto rust = [](const char* version) {
        return RecipeInstallManifest({}, {}, {}, {tool(Toolchain::Kind::rust, version)});
    };
    const QString id = QStringLiteral("recipe");
    // A single entry out of bounds refuses the whole image; nothing is escaped or left out.
    // Entries end up in double quotes in a RUN line, where a quote, a dollar sign or a backslash
    // would still have a meaning. A leading "-" is refused because a package tool would take the
    // entry for an option, whereas a hyphen inside a name passes. The limits are tested from both
    // sides: 200 and 201 characters for an entry, 64 and 65 for an ID. In the last row the colon
    // before the port must not be taken for the one before the tag.
    const Case cases[] = {
        {"plain", id, apt(QStringLiteral("curl")), kBase, true},
        {"200 characters", id, apt(longest), kBase, true},
        {"201 characters", id, apt(tooLong), kBase, false},
        {"space", id, apt(QStringLiteral("curl wget")), kBase, false},
        {"double quote", id, pip("a\"b"), kBase, false},
        {"single quote", id, pip("a'b"), kBase, false},
        {"dollar", id, pip("$HOME"), kBase, false},
        {"backslash", id, pip("a\\b"), kBase, false},
        {"semicolon", id, npm("a;reboot"), kBase, false},
        {"ampersand", id, npm("a&b"), kBase, false},
        {"bar", id, npm("a|b"), kBase, false},
        {"asterisk", id, npm("*"), kBase, false},
        {"number sign", id, npm("a#b"), kBase, false},
        {"line feed inside", id, apt(QStringLiteral("cu\nrl")), kBase, false},
        {"non-ASCII letter", id, pip("caf\xc3\xa9"), kBase, false},
        {"pip option", id, pip("--index-url=https://elsewhere/simple"), kBase, false},
        {"npm option", id, npm("--registry=https://elsewhere/"), kBase, false},
        {"apt option", id, apt(QStringLiteral("-oAPT::Get::AllowUnauthenticated=true")), kBase, false},
        {"toolchain version option", id, rust("-1.0"), kBase, false},
        {"toolchain version with a space", id, rust("1.0 nightly"), kBase, false},
        {"specifiers of the allowed set", id, pip("pkg[extra]>=1.0,<2,!=1.5,~=1.1"), kBase, true},
        {"no recipe ID", std::nullopt, apt(QStringLiteral("curl")), kBase, false},
        {"empty recipe ID", QString(), apt(QStringLiteral("curl")), kBase, false},
        {"blank recipe ID", QStringLiteral("   "), apt(QStringLiteral("curl")), kBase, false},
        {"recipe ID of 64", QString(64, u'r'), apt(QStringLiteral("curl")), kBase, true},
        {"recipe ID of 65", QString(65, u'r'), apt(QStringLiteral("curl")), kBase, false},
        {"recipe ID with a slash", QStringLiteral("a/b"), apt(QStringLiteral("curl")), kBase, false},
        {"recipe ID with a dot", QStringLiteral("a.b"), apt(QStringLiteral("curl")), kBase, false},
        {"recipe ID with a space", QStringLiteral("a b"), apt(QStringLiteral("curl")), kBase, false},
        {"recipe ID with a non-ASCII letter", QString::fromUtf8("r\xc3\xa9"), apt(QStringLiteral("curl")), kBase,
         false},
        {"nothing to bake", id, RecipeInstallManifest(), kBase, false},
        {"only blank toolchains", id,
         RecipeInstallManifest({}, {}, {}, {tool(Toolchain::Kind::go, ""), tool(Toolchain::Kind::rust, "  ")}), kBase,
         false},
        {"base image without a tag", id, apt(QStringLiteral("curl")), QStringLiteral("quillmar/agent"), false},
        {"base image tag with a dot", id, apt(QStringLiteral("curl")), QStringLiteral("quillmar/agent:claude.v2"),
         false},
        {"base image that is an option", id, apt(QStringLiteral("curl")), QStringLiteral("-x:y"), false},
        {"base image with a registry", id, apt(QStringLiteral("curl")),
         QStringLiteral("registry.example:5000/quillmar/agent:claude"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row has a base version, and the accepted rows show that its absence is no reason to
        // refuse.
        EXPECT_EQ(RecipeImageBake::derivedImage(c.recipeID, c.manifest, c.base, std::nullopt).has_value(), c.accepted);
    }
}

TEST(RecipeImageBake, MoreThanTwoHundredEntriesGiveNoImageAndSayHowMany)
{
    QStringList apt;
    // The entries are all different, because repeats would be dropped before counting. The limit
    // holds for the lists together: 150 apt, 49 npm and one toolchain make exactly 200, which is
    // still accepted.
    for (int i = 0; i < 150; ++i)
        apt << QStringLiteral("package-%1").arg(i);
    QStringList npm;
    for (int i = 0; i < 49; ++i)
        npm << QStringLiteral("module-%1").arg(i);
    const QList<Toolchain> toolchains = {tool(Toolchain::Kind::go, "1.22")};
    EXPECT_TRUE(RecipeImageBake::derivedImage(QStringLiteral("big"), RecipeInstallManifest(apt, {}, npm, toolchains),
                                              kBase, std::nullopt));

    // Capturing starts after the accepted call, so only what the refusal logs is counted.
    tests::LogCapture log("com.quillmar.core.image-bake");
    // One more entry makes 201, the number the warning has to give.
    npm << QStringLiteral("module-49");
    EXPECT_FALSE(RecipeImageBake::derivedImage(QStringLiteral(" big "),
                                               RecipeInstallManifest(apt, {}, npm, toolchains), kBase, std::nullopt));
    // Stops the test if nothing was logged, since first() needs a list that isn't empty.
    ASSERT_EQ(log.lines.size(), 1);
    // The ID was passed as " big ", so the warning must show it trimmed.
    EXPECT_TRUE(log.lines.first().startsWith(u"warning image: recipe big asks for 201 install entries"))
        << log.lines.first().toStdString();
    EXPECT_FALSE(log.lines.first().contains(u"package-")) << "never the entries";
}
