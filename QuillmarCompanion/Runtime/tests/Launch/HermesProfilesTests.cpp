// The bots' Hermes Agent profiles on real folders: a native profile below a home of the test's
// own, a boxed worker's SOUL.md and config.yaml through a box folder, the files read back (the
// configuration by PyYAML, so its quoting is proven by a real YAML reader), and the links a
// profile may hold left alone. No test runs Hermes Agent itself.

#include "QuillmarCompanion/Runtime/Launch/HermesProfiles.h"

#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCore/Bots/BotSoul.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// The SOUL.md text that writeSoul must recognise as stock and may therefore replace.
const QString kStock = u"You are Hermes Agent, built by Nous Research. You help with anything."_s;

// A link is reported as no file instead of being read through, since isFile follows links and
// would accept it. The two placeholder texts keep a missing or unreadable file distinct from an
// empty one.
QByteArray bytesAt(const QString& path)
{
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile())
        return "<no file>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// config.yaml as PyYAML reads it, as JSON; an empty object when it cannot be read.
QJsonObject yamlAt(const QString& path)
{
    // The path is handed over as an argument, so it needs no quoting inside the Python code. YAML
    // whose top level is not a mapping also ends as an empty object, and so does a Python without
    // PyYAML; comparisons with a filled object then fail.
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {u"-c"_s, u"import json, sys, yaml; "
                                                  u"print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))"_s,
                                         path});
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

class HermesProfilesTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The `outside` folder is deliberately
    // not made, so tests that need it create it, and the first test can list exactly `home` and
    // `profiles`.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(profiles));
    }

    // The boxed worker's profile folder `name` in the profiles folder, made when missing.
    BoxFolder profile(const QString& name) const
    {
        std::optional<BoxFolder> opened = BoxFolder::open(profiles, name, BoxFolder::Create::yes);
        EXPECT_TRUE(opened);
        return *opened;
    }

    // Must stay the first member: the three paths below are initialised from it, and members are
    // initialised in the order they are declared.
    QTemporaryDir folder;
    const QString home = folder.filePath(u"home"_s);
    const QString profiles = folder.filePath(u"profiles"_s);
    const QString outside = folder.filePath(u"outside"_s);
    HermesProfiles hermes;
};

TEST_F(HermesProfilesTest, AProfileNameResolvesToAFolderInsideTheProfilesFolder)
{
    const QString root = home + u"/.hermes/profiles"_s;
    // Blanks at the ends and leading dots are dropped, and a run of other characters becomes one
    // dash. In ` café bot ` the `é` and the space after it give the single dash of `caf-bot`;
    // `../etc` loses its dots and its slash becomes the dash of `-etc`. When nothing remains, as
    // with `...`, there is no name. Different keys can meet in one name: `!!!` and `éè` both give
    // `-`, so the second finds the first one's folder.
    const struct {
        QString key;
        std::optional<QString> name;
    } cases[] = {
        {u"Release Bot"_s, u"Release-Bot"_s}, {u" caf\u00e9 bot "_s, u"caf-bot"_s}, {u"Ops!"_s, u"Ops-"_s},
        {u"...hidden"_s, u"hidden"_s},        {u"..."_s, std::nullopt},          {u"!!!"_s, u"-"_s},
        {u"../etc"_s, u"-etc"_s},             {u"\u00e9\u00e8"_s, u"-"_s},        {u""_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(hermes.profileName(c.key), c.name);
        const std::optional<QString> prepared =
            hermes.prepareProfile(c.key, home, u"You are Ada."_s, u"http://127.0.0.1:11434/v1"_s, std::nullopt);
        // A key without a name must be refused by both path methods, not mapped to the profiles
        // folder itself.
        if (!c.name) {
            EXPECT_EQ(prepared, std::nullopt);
            EXPECT_EQ(hermes.containerProfilePath(c.key), std::nullopt);
            continue;
        }
        ASSERT_TRUE(prepared);
        EXPECT_EQ(*prepared, root + u'/' + *c.name);
        // The folder it resolves to is a direct child of the profiles folder.
        const QFileInfo resolved(*prepared);
        EXPECT_TRUE(resolved.isDir() && !resolved.isSymLink());
        // Both sides are made canonical, so the comparison also holds when the temporary folder is
        // itself reached through a link.
        EXPECT_EQ(QFileInfo(resolved.canonicalFilePath()).dir().canonicalPath(), QDir(root).canonicalPath());
        EXPECT_EQ(bytesAt(*prepared + u"/SOUL.md"_s), QByteArray("You are Ada.\n"));
        EXPECT_EQ(hermes.containerProfilePath(c.key), u"/root/.hermes/profiles/"_s + *c.name);
    }
    // Nothing was made beside the home's profiles.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{u"home"_s, u"profiles"_s}));
    EXPECT_EQ(QDir(home + u"/.hermes"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"profiles"_s});
}

TEST_F(HermesProfilesTest, ANativeProfileKeepsItsFirstSoulAndTakesEachLocalModel)
{
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    // The native soul is written as given with a newline added, so the two trailing blanks
    // survive. This differs from writeSoul for a box, which trims the persona.
    const std::optional<QString> first =
        hermes.prepareProfile(u"sol-1"_s, home, u"You are Ledger.  "_s, u" http://127.0.0.1:11434/v1 "_s, u"qwen3"_s);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytesAt(*first + u"/SOUL.md"_s), QByteArray("You are Ledger.  \n"));
    // The second call finds the profile in place: its persona is ignored, but its base URL
    // replaces the old one. The URL holds `: `, `#` and double quotes, which YAML would misread
    // without quoting and escaping.
    const std::optional<QString> second = hermes.prepareProfile(u"sol-1"_s, home, u"You are Other."_s,
                                                                u"http://127.0.0.1:8080/v1#x: \"y\""_s, std::nullopt);
    EXPECT_EQ(second, first);
    EXPECT_EQ(bytesAt(*first + u"/SOUL.md"_s), QByteArray("You are Ledger.  \n"));
    const QJsonObject model = yamlAt(*first + u"/config.yaml"_s).value(u"model"_s).toObject();
    // Comparing the whole object also shows that the `qwen3` model of the first call is gone,
    // since the second call named none.
    EXPECT_EQ(model, (QJsonObject{{u"provider"_s, u"custom"_s}, {u"base_url"_s, u"http://127.0.0.1:8080/v1#x: \"y\""_s}}));

    // A blank base URL writes no configuration; a base URL over two lines is refused by key.
    const QByteArray before = bytesAt(*first + u"/config.yaml"_s);
    EXPECT_EQ(hermes.prepareProfile(u"sol-1"_s, home, QString(), u"  "_s, u"m"_s), first);
    // Written out raw, the second line would become a key of its own. The refusal concerns the
    // configuration alone, so the profile path is still returned.
    EXPECT_EQ(hermes.prepareProfile(u"sol-1"_s, home, QString(), u"http://h/v1\nprovider: evil"_s, u"m"_s), first);
    EXPECT_EQ(bytesAt(*first + u"/config.yaml"_s), before);
    // One line for two calls: the blank URL is not reported, the broken one is, by the name of its
    // key.
    EXPECT_EQ(log.lines.filter(u"\u201cbase_url\u201d holds a line break"_s).size(), 1) << log.lines.join(u'\n').toStdString();
    // The persona never reaches the log.
    EXPECT_TRUE(log.lines.filter(u"Ledger"_s).isEmpty()) << log.lines.join(u'\n').toStdString();

    const std::optional<QString> fresh = hermes.prepareProfile(u"sol-2"_s, home, QString(), std::nullopt, std::nullopt);
    ASSERT_TRUE(fresh);
    // An empty persona and no base URL leave the folder without SOUL.md or config.yaml, instead of
    // with empty files.
    EXPECT_TRUE(QDir(*fresh).isEmpty());
}

TEST_F(HermesProfilesTest, ANativeProfileHoldingALinkIsNotUsed)
{
    // The links below lead to this file or its folder, so a write that followed one would change
    // what is checked at the end.
    const QString target = outside + u"/users-file"_s;
    quillmar::tests::writeTestFile(target, "the user's own text");
    const QString root = home + u"/.hermes/profiles"_s;
    // Three places for a link: the persona file, the configuration file and the profile folder
    // itself.
    ASSERT_TRUE(QDir().mkpath(root + u"/soul-link"_s));
    ASSERT_TRUE(QFile::link(target, root + u"/soul-link/SOUL.md"_s));
    ASSERT_TRUE(QDir().mkpath(root + u"/config-link"_s));
    ASSERT_TRUE(QFile::link(target, root + u"/config-link/config.yaml"_s));
    ASSERT_TRUE(QFile::link(outside, root + u"/folder-link"_s));
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    for (const QString& key : {u"soul-link"_s, u"config-link"_s, u"folder-link"_s}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(hermes.prepareProfile(key, home, u"You are Ada."_s, u"http://127.0.0.1:1/v1"_s, std::nullopt),
                  std::nullopt);
    }
    // One message per refused key. The keys contain the word `link` themselves, so the filter
    // finds a message that names its key.
    EXPECT_EQ(log.lines.filter(u"link"_s).size(), 3) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(bytesAt(target), QByteArray("the user's own text"));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"users-file"_s});
    // Here just SOUL.md was a link, yet the configuration was not written either: a link in one
    // file stops the whole profile.
    EXPECT_FALSE(QFileInfo::exists(root + u"/soul-link/config.yaml"_s));

    // The profiles folder itself a link: nothing is written through it.
    const QString otherHome = folder.filePath(u"other-home"_s);
    ASSERT_TRUE(QDir().mkpath(otherHome));
    // The link sits at `.hermes`, one level above the profiles folder. A profile made through it
    // would appear as `profiles` inside `outside`, which the listing below would show.
    ASSERT_TRUE(QFile::link(outside, otherHome + u"/.hermes"_s));
    EXPECT_EQ(hermes.prepareProfile(u"sol-1"_s, otherHome, u"You are Ada."_s, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"users-file"_s});
}

TEST_F(HermesProfilesTest, ABoxedSoulReplacesOnlyTheStockPersona)
{
    quillmar::tests::writeTestFile(outside + u"/target"_s, "kept");
    // `layOut` prepares what is at the SOUL.md path before the call, `written` is the result
    // expected from writeSoul and `after` is the content expected then. A missing file, the stock
    // text and undecodable bytes give way to the persona; the person's own text, a folder and a
    // link stay. A blank persona writes nothing, so no empty SOUL.md appears. The blank after
    // `\xfe` matters: a hex escape runs on through hex digits and would swallow the `b`.
    const struct {
        const char* label;
        std::function<void(const QString& soul)> layOut;
        QString persona;
        bool written;
        QByteArray after;
    } cases[] = {
        {"missing", [](const QString&) {}, u"  You are Ada.\n"_s, true, "You are Ada.\n"},
        {"the stock persona after blank lines",
         [](const QString& soul) { quillmar::tests::writeTestFile(soul, "\n\n  " + kStock.toUtf8() + '\n'); },
         u"You are Ada."_s, true, "You are Ada.\n"},
        {"the person's own", [](const QString& soul) { quillmar::tests::writeTestFile(soul, "You are mine.\n"); },
         u"You are Ada."_s, false, "You are mine.\n"},
        {"not UTF-8", [](const QString& soul) { quillmar::tests::writeTestFile(soul, "\xff\xfe broken"); },
         u"You are Ada."_s, true, "You are Ada.\n"},
        {"a blank persona", [](const QString&) {}, u" \n\t"_s, false, "<no file>"},
        {"a folder", [](const QString& soul) { QDir().mkpath(soul); }, u"You are Ada."_s, false, "<no file>"},
        {"a link", [this](const QString& soul) { QFile::link(outside + u"/target"_s, soul); }, u"You are Ada."_s, false,
         "<no file>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new folder, `box-1`, `box-2` and so on, so nothing laid out for one is
        // seen by the next.
        const QString name = u"box-%1"_s.arg(++n);
        const BoxFolder box = profile(name);
        const QString soul = box.filePath(u"SOUL.md"_s);
        c.layOut(soul);
        EXPECT_EQ(hermes.writeSoul(c.persona, box), c.written);
        EXPECT_EQ(bytesAt(soul), c.after);
    }
    // bytesAt does not look through links, so the link case can be settled just by reading the
    // target directly.
    EXPECT_EQ(bytesAt(outside + u"/target"_s), QByteArray("kept"));
}

TEST_F(HermesProfilesTest, ABoxedConfigurationIsReplacedOnlyWhenItIsOurs)
{
    quillmar::tests::writeTestFile(outside + u"/target"_s, "kept");
    const QByteArray handWritten = "model:\n  provider: nous\n";
    // The first line is what marks a configuration as the app's own and open to replacement
    // without force. The three escaped bytes are the UTF-8 form of the dash in it.
    const QByteArray ours = "# written by Quillmar \xe2\x80\x94 a model pin or default; edit in the app, not here\n"
                            "model:\n  provider: \"xai\"\n";
    // The returned function keeps its own copy of the bytes, as it is called later, from the loop,
    // when the argument is gone.
    const auto writeOver = [](const QByteArray& bytes) {
        return [bytes](const QString& config) { quillmar::tests::writeTestFile(config, bytes); };
    };
    // Force lifts the protection of a hand-written file, which has no header, but not that of a
    // link.
    const struct {
        const char* label;
        std::function<void(const QString& config)> layOut;
        HermesConfigForce force;
        bool written;
    } cases[] = {
        {"missing", [](const QString&) {}, HermesConfigForce::no, true},
        {"with the header", writeOver(ours), HermesConfigForce::no, true},
        {"hand-written", writeOver(handWritten), HermesConfigForce::no, false},
        {"hand-written, a pin", writeOver(handWritten), HermesConfigForce::forced, true},
        {"a link", [this](const QString& config) { QFile::link(outside + u"/target"_s, config); },
         HermesConfigForce::forced, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const BoxFolder box = profile(u"config-%1"_s.arg(++n));
        const QString config = box.filePath(u"config.yaml"_s);
        c.layOut(config);
        // Read before the call because a refused write must leave the file byte for byte as it
        // was. For the link this is the placeholder text on both sides.
        const QByteArray before = bytesAt(config);
        EXPECT_EQ(hermes.writeConfig(u"openrouter"_s, u"anthropic/claude-haiku-4-5"_s, c.force, box), c.written);
        if (c.written) {
            // The expected prefix is the header with its newline, cut from `ours`. A new file must
            // carry it as well, or the next unforced write would take the file for hand-written.
            EXPECT_TRUE(bytesAt(config).startsWith(ours.left(ours.indexOf('\n') + 1)));
            EXPECT_EQ(yamlAt(config).value(u"model"_s).toObject(),
                      (QJsonObject{{u"provider"_s, u"openrouter"_s}, {u"default"_s, u"anthropic/claude-haiku-4-5"_s}}));
        } else {
            EXPECT_EQ(bytesAt(config), before);
        }
    }
    EXPECT_EQ(bytesAt(outside + u"/target"_s), QByteArray("kept"));
}

TEST_F(HermesProfilesTest, TheEnvironmentChoosesTheModelAndQuotingHoldsForAYamlReader)
{
    // The OpenRouter key is present but empty and counts as not set, so the choice falls to Nous,
    // which goes ahead of Anthropic.
    const std::optional<HermesModelChoice> nous = hermes.defaultModel(
        {{u"OPENROUTER_API_KEY"_s, u""_s}, {u"NOUS_API_KEY"_s, u"n"_s}, {u"ANTHROPIC_API_KEY"_s, u"a"_s}});
    ASSERT_EQ(nous, (HermesModelChoice{u"nous"_s, u""_s}));
    const BoxFolder box = profile(u"env"_s);
    ASSERT_TRUE(hermes.writeConfig(nous->provider, nous->model, HermesConfigForce::no, box));
    // The choice came with an empty model, which leaves the `default` key out altogether instead
    // of writing an empty value.
    EXPECT_EQ(yamlAt(box.filePath(u"config.yaml"_s)).value(u"model"_s).toObject(),
              (QJsonObject{{u"provider"_s, u"nous"_s}}));
    // With a filled key OpenRouter goes ahead of Anthropic, whatever the order of the entries.
    EXPECT_EQ(hermes.defaultModel({{u"ANTHROPIC_API_KEY"_s, u"a"_s}, {u"OPENROUTER_API_KEY"_s, u"o"_s}}),
              (HermesModelChoice{u"openrouter"_s, u"anthropic/claude-haiku-4-5"_s}));

    // A model id that would end its value or add keys stays one value.
    const QString tricky = u"x: 1 # not a comment \"quoted\" 'single' \\ back\tslash"_s;
    ASSERT_TRUE(hermes.writeConfig(u"openai"_s, tricky, HermesConfigForce::forced, box));
    // The whole document is compared, not just `model`, so a key added at the top level would be
    // noticed too.
    EXPECT_EQ(yamlAt(box.filePath(u"config.yaml"_s)),
              (QJsonObject{{u"model"_s, QJsonObject{{u"provider"_s, u"openai"_s}, {u"default"_s, tricky}}}}));

    // A line break has no quoted form: nothing is written and the key is named.
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    const QByteArray before = bytesAt(box.filePath(u"config.yaml"_s));
    // Force does not help here. The file still holds the model id written above, so it differs
    // from what a write would have left.
    EXPECT_FALSE(hermes.writeConfig(u"openai"_s, u"gpt\nprovider: evil"_s, HermesConfigForce::forced, box));
    EXPECT_EQ(bytesAt(box.filePath(u"config.yaml"_s)), before);
    EXPECT_EQ(log.lines.filter(u"\u201cdefault\u201d holds a line break"_s).size(), 1) << log.lines.join(u'\n').toStdString();
}

TEST_F(HermesProfilesTest, TheSoulIsTheEnvironmentsUnlessItIsBlank)
{
    // A value of nothing but blanks and line breaks counts as not set, so the soul is rendered
    // from the bot's name and description.
    EXPECT_EQ(hermes.soul(u"Ledger"_s, u"Keeps the books."_s, {{u"QUILLMAR_HERMES_SOUL"_s, u" \n "_s}}),
              bots::BotSoul::render(u"Ledger"_s, u"Keeps the books."_s, {}));
    // A filled variable takes the place of the rendered text entirely and is trimmed at both ends.
    EXPECT_EQ(hermes.soul(u"Ledger"_s, u"Keeps the books."_s, {{u"QUILLMAR_HERMES_SOUL"_s, u" Be Ada. "_s}}),
              u"Be Ada."_s);
    // With no description and no variable the soul is empty, and the name alone does not produce
    // one. prepareProfile and writeSoul both write no SOUL.md for such a text.
    EXPECT_EQ(hermes.soul(u"Ledger"_s, u""_s, {}), QString());
}

} // namespace
} // namespace quillmar::runtime::tests
