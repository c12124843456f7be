// The tag install in a home folder of its own, the tag log's files, the terminal launch and
// the word-set test.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::testing;

namespace {

// A file that can't be opened reads as empty, just like a file with no bytes, so absence is
// checked separately with QFileInfo::exists.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces old content. The file closes on return, so the bytes
// are on disk before the code under test reads them. A failed ASSERT_TRUE leaves only this helper,
// not the calling test.
void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits: 0100644 becomes 0644. A missing path gives -1, which equals no real mode.
int permissionsOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Missing, malformed or non-object content gives an empty object, so a comparison with expected
// members fails instead of crashing.
QJsonObject objectAt(const QString& path)
{
    return QJsonDocument::fromJson(contentsOf(path)).object();
}

// A throwaway home for one test. The members initialise in declaration order, and each path is
// built from the one before, so root must stay first and hooks last.
struct Home {
    QTemporaryDir root;
    // The space makes unquoted commands fail. The folder itself isn't created here, so a test can
    // tell whether the install made it.
    const QString home = root.filePath(QStringLiteral("my home"));
    const QString hooks = TagInstall::hooksFolder(home);

    [[nodiscard]] QString at(const QString& relative) const { return home + u'/' + relative; }
    // The command text expected in the configurations: the script's full path in single quotes, so
    // that a shell takes the space as part of one word.
    [[nodiscard]] QString command(const QString& script) const { return u'\'' + hooks + u'/' + script + u'\''; }
    // Every file under the home with its bytes and mode.
    [[nodiscard]] QMap<QString, QByteArray> snapshot() const
    {
        // The map sorts by path, so two snapshots compare equal whatever order the folders were
        // walked in. A file holding {} with mode 0644 is stored as "{}@644".
        QMap<QString, QByteArray> files;
        // The Hidden filter is needed for the walk to enter dot folders such as .codex, where the
        // installed files live.
        QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, contentsOf(path) + "@" + QByteArray::number(permissionsOf(path), 8));
        }
        return files;
    }
};

// Builds one hook group in the nested form: a list of hooks with an optional matcher beside it.
// Absent options leave their member out altogether, because the tests compare whole objects and a
// null member would count as a difference.
QJsonObject group(const QString& command, const std::optional<QString>& matcher = {},
                  const std::optional<QString>& status = {})
{
    QJsonObject hook{{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
    if (status)
        hook.insert(QStringLiteral("statusMessage"), *status);
    QJsonObject result{{QStringLiteral("hooks"), QJsonArray{hook}}};
    if (matcher)
        result.insert(QStringLiteral("matcher"), *matcher);
    return result;
}

} // namespace

// Installs into a home that doesn't exist yet, then checks scripts, documents and configurations
// in full, runs one installed command and installs again.
TEST(TagInstall, FreshHomeGetsExactlyTheTable)
{
    Home home;
    TagInstall::installTagHooks(home.home);

    // The expected scripts come from the install's own list, so a script added there is checked
    // here too, against its embedded resource.
    for (const QString& script : TagInstall::scripts()) {
        SCOPED_TRACE(script.toStdString());
        EXPECT_EQ(contentsOf(home.hooks + u'/' + script), contentsOf(u":/QuillmarTag/hooks/" + script));
        EXPECT_EQ(permissionsOf(home.hooks + u'/' + script), 0755);
    }
    // Documents change name and folder on the way: hooks/tag-codex.SKILL.md ends up as
    // .codex/skills/tag/SKILL.md.
    const struct {
        const char* resource;
        const char* installed;
    } documents[] = {{"tag.md", ".claude/commands/tag.md"},
                     {"hooks/tag-codex.SKILL.md", ".codex/skills/tag/SKILL.md"},
                     {"hooks/tag-cursor.command.md", ".cursor/commands/tag.md"}};
    for (const auto& document : documents) {
        SCOPED_TRACE(document.installed);
        EXPECT_EQ(contentsOf(home.at(QString::fromLatin1(document.installed))),
                  contentsOf(u":/QuillmarTag/" + QString::fromLatin1(document.resource)));
        // Unlike the scripts, the documents carry no execute bits.
        EXPECT_EQ(permissionsOf(home.at(QString::fromLatin1(document.installed))), 0644);
    }

    // The whole document is compared, so an extra event or member fails the test as surely as a
    // missing one.
    const QJsonObject claude{
        {QStringLiteral("hooks"),
         QJsonObject{{QStringLiteral("PreToolUse"),
                      QJsonArray{group(home.command(QStringLiteral("quillmar-tag.sh")), TagInstall::kClaudeMatcher,
                                       QStringLiteral("Quillmar: checking approval\u2026"))}},
                     {QStringLiteral("Stop"), QJsonArray{group(home.command(QStringLiteral("quillmar-stop.sh")))}},
                     {QStringLiteral("SessionStart"),
                      QJsonArray{group(home.command(QStringLiteral("quillmar-session-start.sh")))}}}}};
    EXPECT_EQ(objectAt(home.at(QStringLiteral(".claude/settings.json"))), claude);
    // Same nested form as above, but with a different matcher and no status message.
    const QJsonObject codex{
        {QStringLiteral("hooks"),
         QJsonObject{{QStringLiteral("PreToolUse"),
                      QJsonArray{group(home.command(QStringLiteral("quillmar-tag.sh")), QStringLiteral("Bash|apply_patch"))}},
                     {QStringLiteral("Stop"), QJsonArray{group(home.command(QStringLiteral("quillmar-stop.sh")))}},
                     {QStringLiteral("SessionStart"),
                      QJsonArray{group(home.command(QStringLiteral("quillmar-session-start.sh")))}}}}};
    EXPECT_EQ(objectAt(home.at(QStringLiteral(".codex/hooks.json"))), codex);
    // This configuration has no inner hooks list or matcher: each event holds the command and its
    // timeout directly.
    const auto flat = [&](const QString& script) {
        return QJsonArray{QJsonObject{{QStringLiteral("command"), home.command(script)}, {QStringLiteral("timeout"), 610}}};
    };
    // Both before-events run the same script. A file made from nothing also gets a version member
    // of 1.
    const QJsonObject cursor{{QStringLiteral("version"), 1},
                             {QStringLiteral("hooks"),
                              QJsonObject{{QStringLiteral("beforeShellExecution"), flat(QStringLiteral("quillmar-tag-cursor.sh"))},
                                          {QStringLiteral("beforeMCPExecution"), flat(QStringLiteral("quillmar-tag-cursor.sh"))},
                                          {QStringLiteral("stop"), flat(QStringLiteral("quillmar-stop-cursor.sh"))}}}};
    EXPECT_EQ(objectAt(home.at(QStringLiteral(".cursor/hooks.json"))), cursor);
    // A home with a space runs the script the command names: the agents hand it to a shell.
    QProcess shell;
    // Passes the quoted command through sh -c exactly as it stands in the configuration. Input
    // comes from /dev/null, so a script that reads its input sees the end at once instead of
    // waiting.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), home.command(QStringLiteral("quillmar-stop-cursor.sh")) + u" </dev/null"});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.readAllStandardOutput(), "{}\n");

    // Twice changes nothing, byte for byte; no backup is made of files the install created.
    const auto first = home.snapshot();
    TagInstall::installTagHooks(home.home);
    EXPECT_EQ(home.snapshot(), first);
    EXPECT_FALSE(QFileInfo::exists(home.at(QStringLiteral(".claude/settings.json.bak"))));
}

// Each case puts one configuration in place before the install and states either the merged hooks
// or that the file must be left alone.
TEST(TagInstall, ExistingConfigurations)
{
    const QString settings = QStringLiteral(".claude/settings.json");
    const QJsonObject other = group(QStringLiteral("/usr/local/bin/audit-hook"), QStringLiteral("Bash"));
    struct Case {
        const char* name;
        QString file;
        QByteArray before;
        // None: the file must stay exactly as it was.
        std::optional<QJsonObject> expectedHooks;
        std::optional<QJsonValue> expectedVersion;
    };
    // Nothing is installed here. It supplies script paths for the expectations, which are built
    // before any case has its own home.
    Home probe;
    const QJsonObject ours = group(probe.command(QStringLiteral("quillmar-stop.sh")));
    const QJsonObject start = group(probe.command(QStringLiteral("quillmar-session-start.sh")));
    // This command lies in another folder but has the file name of one of our scripts. That is
    // enough to count as installed, so no second entry is added beside it.
    const QJsonObject older = group(QStringLiteral("/opt/old/quillmar-tag.sh"), QStringLiteral("Bash"));
    const auto cursorHook = [&](const QString& script) {
        return QJsonArray{QJsonObject{{QStringLiteral("command"), probe.command(script)}, {QStringLiteral("timeout"), 610}}};
    };
    // All three events already name our scripts, again under a different folder. The version
    // member is missing, yet with no hook to add the file isn't rewritten just to supply one.
    const QByteArray complete = QJsonDocument(QJsonObject{
        {QStringLiteral("hooks"),
         QJsonObject{{QStringLiteral("beforeShellExecution"), QJsonArray{QJsonObject{{QStringLiteral("command"), QStringLiteral("x/quillmar-tag-cursor.sh")}}}},
                     {QStringLiteral("beforeMCPExecution"), QJsonArray{QJsonObject{{QStringLiteral("command"), QStringLiteral("x/quillmar-tag-cursor.sh")}}}},
                     {QStringLiteral("stop"), QJsonArray{QJsonObject{{QStringLiteral("command"), QStringLiteral("x/quillmar-stop-cursor.sh")}}}}}}})
                                    .toJson();
    // In the first case Stop holds only a foreign hook, so ours goes after it; PreToolUse already
    // has our script and stays as it is; SessionStart is missing and gets created. In the last
    // case the stop value isn't a list and is replaced by one, while version 2 is kept.
    const Case cases[] = {
        {"other members and hooks are kept, ours appended", settings,
         QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("opus")},
                                   {QStringLiteral("hooks"),
                                    QJsonObject{{QStringLiteral("Stop"), QJsonArray{other}},
                                                {QStringLiteral("PreToolUse"), QJsonArray{older}}}}})
             .toJson(),
         QJsonObject{{QStringLiteral("Stop"), QJsonArray{other, ours}},
                     {QStringLiteral("PreToolUse"), QJsonArray{older}},
                     {QStringLiteral("SessionStart"), QJsonArray{start}}},
         std::nullopt},
        {"a list", settings, "[1, 2]\n", std::nullopt, std::nullopt},
        {"broken JSON", settings, "{\"hooks\": ", std::nullopt, std::nullopt},
        {"broken Codex hooks", QStringLiteral(".codex/hooks.json"), "hooks = []", std::nullopt, std::nullopt},
        {"broken Cursor hooks", QStringLiteral(".cursor/hooks.json"), "{", std::nullopt, std::nullopt},
        {"Cursor complete without a version", QStringLiteral(".cursor/hooks.json"), complete, std::nullopt, std::nullopt},
        {"Cursor with its own version", QStringLiteral(".cursor/hooks.json"), R"({"version": 2, "hooks": {"stop": "no list"}})",
         QJsonObject{{QStringLiteral("beforeShellExecution"), cursorHook(QStringLiteral("quillmar-tag-cursor.sh"))},
                     {QStringLiteral("beforeMCPExecution"), cursorHook(QStringLiteral("quillmar-tag-cursor.sh"))},
                     {QStringLiteral("stop"), cursorHook(QStringLiteral("quillmar-stop-cursor.sh"))}},
         QJsonValue(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home per case keeps one case's files and backups out of the next.
        Home home;
        putFile(home.at(c.file), c.before);
        TagInstall::installTagHooks(home.home);
        if (!c.expectedHooks) {
            // Compares bytes rather than parsed JSON, so even reformatting the file would fail.
            // With nothing written, no backup may appear either.
            EXPECT_EQ(contentsOf(home.at(c.file)), c.before);
            EXPECT_FALSE(QFileInfo::exists(home.at(c.file + u".bak")));
            continue;
        }
        // Commands name this home's scripts; the expectations name the probe's.
        const QString hooks = QString::fromUtf8(QJsonDocument(objectAt(home.at(c.file)).value(QStringLiteral("hooks")).toObject()).toJson())
                                  .replace(home.hooks, probe.hooks);
        // The hooks were turned into text to swap the folder paths, so they are parsed again here
        // to compare them without regard to member order.
        EXPECT_EQ(QJsonDocument::fromJson(hooks.toUtf8()).object(), *c.expectedHooks);
        // A rewritten case without an expected version is checked for its model member instead, so
        // a new case of that kind must carry the same model value.
        if (c.expectedVersion)
            EXPECT_EQ(objectAt(home.at(c.file)).value(QStringLiteral("version")), *c.expectedVersion);
        else
            EXPECT_EQ(objectAt(home.at(c.file)).value(QStringLiteral("model")), QStringLiteral("opus"));
        // The first bytes the file had are kept beside it.
        EXPECT_EQ(contentsOf(home.at(c.file + u".bak")), c.before);
        // The backup is readable and writable by its owner alone, although putFile created the
        // original with default permissions.
        EXPECT_EQ(permissionsOf(home.at(c.file + u".bak")), 0600);
    }

    // An empty settings file is an empty object.
    Home empty;
    // Zero bytes aren't valid JSON, but unlike the broken files above this one is filled in.
    putFile(empty.at(settings), {});
    TagInstall::installTagHooks(empty.home);
    // The three keys are the events PreToolUse, Stop and SessionStart.
    EXPECT_EQ(objectAt(empty.at(settings)).value(QStringLiteral("hooks")).toObject().keys().size(), 3);
}

// Later steps rely on the first install: it creates the .codex configuration and the scripts that
// are then interrupted, altered or replaced by a link.
TEST(TagInstall, WritesKeepLinksAndOriginals)
{
    Home home;
    // A linked settings file is written at its target and stays a link.
    const QString target = home.root.filePath(QStringLiteral("dotfiles/claude-settings.json"));
    putFile(target, R"({"theme": "dark"})");
    // QFile::link doesn't create parent folders, so the folder has to exist first.
    QDir().mkpath(home.at(QStringLiteral(".claude")));
    ASSERT_TRUE(QFile::link(target, home.at(QStringLiteral(".claude/settings.json"))));
    TagInstall::installTagHooks(home.home);
    EXPECT_TRUE(QFileInfo(home.at(QStringLiteral(".claude/settings.json"))).isSymLink());
    EXPECT_EQ(objectAt(target).value(QStringLiteral("theme")), QStringLiteral("dark"));
    EXPECT_TRUE(objectAt(target).contains(QStringLiteral("hooks")));
    // The backup lies beside the link's target, not beside the link in the home.
    EXPECT_EQ(contentsOf(target + u".bak"), R"({"theme": "dark"})");

    // A write cut off before its rename leaves the original and no stray file (the backup is
    // of the bytes before it).
    const QString config = home.at(QStringLiteral(".codex/hooks.json"));
    const QByteArray before = contentsOf(config);
    // The callback runs before the new file takes the old one's place, so throwing from it
    // imitates an interruption there. The exception must also reach the caller.
    EXPECT_THROW((void)TagInstall::writeAgentConfig(config, "{}", [] { throw std::runtime_error("power cut"); }),
                 std::runtime_error);
    EXPECT_EQ(contentsOf(config), before);
    // Listing hidden files as well would reveal a leftover temporary file with a dot name. The
    // backup is expected, since it is made before the callback runs.
    EXPECT_EQ(QDir(home.at(QStringLiteral(".codex"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("hooks.json"), QStringLiteral("hooks.json.bak")}));

    // A changed resource replaces the installed script; an unchanged one only gets its mode
    // back; a link planted in its place is replaced, not followed.
    const QString script = home.hooks + u"/quillmar-tag.sh";
    putFile(script, "#!/bin/sh\necho stale\n");
    const QString stop = home.hooks + u"/quillmar-stop.sh";
    // Only the mode changes, to 0400. The content still matches the resource, so restoring 0755 is
    // all the install has to do.
    ASSERT_TRUE(QFile::setPermissions(stop, QFile::ReadOwner));
    const QString planted = home.root.filePath(QStringLiteral("planted"));
    putFile(planted, "mine");
    // QFile::link fails if the name is taken, so the installed script has to go first.
    QFile::remove(home.hooks + u"/quillmar-tag-ctl.sh");
    ASSERT_TRUE(QFile::link(planted, home.hooks + u"/quillmar-tag-ctl.sh"));
    TagInstall::installTagHooks(home.home);
    EXPECT_EQ(contentsOf(script), contentsOf(QStringLiteral(":/QuillmarTag/hooks/quillmar-tag.sh")));
    EXPECT_EQ(permissionsOf(stop), 0755);
    EXPECT_FALSE(QFileInfo(home.hooks + u"/quillmar-tag-ctl.sh").isSymLink());
    // Had the install written through the link, this file would now hold the script.
    EXPECT_EQ(contentsOf(planted), "mine");
}

// A flag is removed only if its name is 40 hex digits plus .on and its content names a folder that
// no longer exists.
TEST(TagInstall, PrunesOnlyStaleFlags)
{
    Home home;
    const QString flags = TagInstall::tagFolder(home.home);
    const QString gone = home.root.filePath(QStringLiteral("gone"));
    const QString kept = home.root.filePath(QStringLiteral("kept"));
    // Only this folder is created; the path in gone stays missing, which is what makes a flag
    // stale.
    QDir().mkpath(kept);
    const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    struct Flag {
        QString name;
        QByteArray content;
        bool remains;
    };
    // Only the first flag meets both conditions. The second names an existing folder; the others
    // fail on one point each: 39 digits, a g among the digits, blank content, the wrong suffix, or
    // a leading dot in place of a digit.
    const Flag cases[] = {
        {hex40 + u".on", gone.toUtf8() + "\n", false},
        {QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567.on"), kept.toUtf8() + "\n", true},
        {hex40.left(39) + u".on", gone.toUtf8(), true},
        {hex40.left(39) + u"g.on", gone.toUtf8(), true},
        {QStringLiteral("1123456789abcdef0123456789abcdef01234567.on"), " \n\t", true},
        {hex40 + u".off", gone.toUtf8(), true},
        {u'.' + hex40.mid(1) + u".on", gone.toUtf8(), true},
    };
    for (const Flag& flag : cases)
        putFile(flags + u'/' + flag.name, flag.content);
    // Shares its stem with the one stale flag and must disappear along with it.
    putFile(flags + u'/' + hex40 + u".session", "{}");
    TagInstall::pruneStaleTagFlags(home.home);
    for (const Flag& flag : cases)
        EXPECT_EQ(QFileInfo::exists(flags + u'/' + flag.name), flag.remains) << flag.name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(flags + u'/' + hex40 + u".session"));
}

// Covers the token's lifetime, the discovery file's content and modes, its removal, and dropping a
// token kept in the defaults.
TEST(TagInstall, DiscoveryFileAndToken)
{
    Home home;
    const QString file = TagInstall::tagFolder(home.home) + u"/gateway.json";
    putFile(file, "{\"port\": 1}");
    // Starts the file at mode 0604 with an old port, so the later write has to tighten the
    // permissions as well as replace the content.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    GatewayService gateways;
    const QString token = gateways.tagGatewayToken();
    // Through the service: this launch's token, in the home of this process.
    ASSERT_TRUE(gateways.writeTagGatewayDiscovery(7));
    // The service takes no home argument and writes under the home of the running process, not the
    // temporary one, so the file is removed again straight away.
    EXPECT_EQ(objectAt(QDir::homePath() + u"/.claude/quillmar-tag/gateway.json").value(QStringLiteral("token")), token);
    gateways.removeTagGatewayDiscovery();
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + u"/.claude/quillmar-tag/gateway.json"));
    // The token is a UUID in lower case without braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(token)
                    .hasMatch());
    // One service object keeps its token across calls, while a second object makes a different
    // one.
    EXPECT_EQ(gateways.tagGatewayToken(), token);
    EXPECT_NE(GatewayService().tagGatewayToken(), token);
    ASSERT_TRUE(TagInstall::writeTagGatewayDiscovery(home.home, 4242, token));
    // Compares the whole object, so port 1 from the old file must be gone and no other member may
    // be present.
    EXPECT_EQ(objectAt(file), (QJsonObject{{QStringLiteral("port"), 4242}, {QStringLiteral("token"), token}}));
    EXPECT_EQ(permissionsOf(file), 0600);
    // putFile made this folder with default permissions, so the write must have narrowed it to its
    // owner.
    EXPECT_EQ(permissionsOf(TagInstall::tagFolder(home.home)), 0700);
    TagInstall::removeTagGatewayDiscovery(home.home);
    EXPECT_FALSE(QFileInfo::exists(file));

    UserDefaults defaults(home.root.filePath(QStringLiteral("defaults.ini")));
    // Puts a token under the defaults key to show that forgetting it removes the entry itself, not
    // just its value.
    defaults.setString(QStringLiteral("companion.tagGatewayToken"), token);
    TagInstall::forgetStoredTagGatewayToken(defaults);
    EXPECT_FALSE(defaults.contains(QStringLiteral("companion.tagGatewayToken")));
}

// The direct install serves as the reference; the threaded one must give the same files both when
// awaited and when destroyed without being awaited.
TEST(TagInstall, OnAThreadOfItsOwnTheSameFilesAreWrittenAndAwaited)
{
    Home beside;
    TagInstall::installTagHooks(beside.home);
    // Makes homes comparable. Each has its own temporary path, which appears in the file names and
    // inside the commands, so the prefix is cut from the keys and replaced by ~ in the bytes: a
    // key becomes /.codex/hooks.json.
    const auto relative = [](const Home& home) {
        QMap<QString, QByteArray> files;
        const QMap<QString, QByteArray> all = home.snapshot();
        for (auto file = all.cbegin(); file != all.cend(); ++file)
            files.insert(file.key().mid(home.home.size()), QByteArray(file.value()).replace(home.home.toUtf8(), "~"));
        return files;
    };

    Home awaited;
    {
        // The inner scope ends the object's life here, after both awaits, so its destructor runs
        // with the work already done.
        const TagHookInstall install(awaited.home);
        QCoro::waitFor(install.finished());
        EXPECT_EQ(relative(awaited), relative(beside));
        // The product's folder it made is private, as the policy's step makes it.
        EXPECT_EQ(permissionsOf(awaited.at(QStringLiteral(".quillmar"))), 0700);
        // Awaiting it again resumes at once.
        QCoro::waitFor(install.finished());
    }
    // Dropped before it was awaited: its end waits for the files.
    Home dropped;
    { const TagHookInstall install(dropped.home); }
    // If the destructor returned before the thread was done, this snapshot could miss files or
    // catch them half written.
    EXPECT_EQ(relative(dropped), relative(beside));
}

// With no resources to copy, the install must stop before creating even the home folder, so no
// configuration can name scripts that aren't there.
TEST(TagInstall, NoResourceFolderInstallsNothing)
{
    Home home;
    TagInstall::installTagHooks(home.home, home.root.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(QFileInfo::exists(home.home));
}

TEST(TagLogs, LocationsSizeAndClearing)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("h"));
    // Without a setting the log lies in the home's tag folder. The second path is the same name
    // with .1 added, and size and clearing cover both.
    EXPECT_EQ(TagInstall::tagLogURLs(home, std::nullopt),
              (QStringList{home + u"/.claude/quillmar-tag/tag-log.jsonl", home + u"/.claude/quillmar-tag/tag-log.jsonl.1"}));
    const QString custom = root.filePath(QStringLiteral("logs/my log"));
    const QStringList logs = TagInstall::tagLogURLs(home, custom);
    // A custom path replaces the default entirely, and the home no longer plays a part.
    EXPECT_EQ(logs, (QStringList{custom, custom + u".1"}));

    // Missing logs count as 0 bytes, and clearing them is harmless.
    EXPECT_EQ(TagInstall::tagLogBytes(logs), 0);
    TagInstall::clearTagLogs(logs);
    putFile(custom, "12345");
    EXPECT_EQ(TagInstall::tagLogBytes(logs), 5);
    putFile(custom + u".1", "123");
    // The sizes add up over both files: 5 + 3 = 8.
    EXPECT_EQ(TagInstall::tagLogBytes(logs), 8);
    TagInstall::clearTagLogs(logs);
    EXPECT_FALSE(QFileInfo::exists(custom));
    EXPECT_FALSE(QFileInfo::exists(custom + u".1"));
    // Working on custom logs must not create the default location as a side effect.
    EXPECT_FALSE(QFileInfo::exists(home));

    // The variable belongs to the whole process, so it is unset again below; otherwise later tests
    // would see this path.
    qputenv("QUILLMAR_TAG_LOG", QFile::encodeName(custom));
    EXPECT_EQ(TagInstall::tagLogSetting(), custom);
    qunsetenv("QUILLMAR_TAG_LOG");
    EXPECT_EQ(TagInstall::tagLogSetting(), std::nullopt);
}

// Checks the generated script's text, then launches it through a fake terminal, then checks the
// error code for each way a launch can fail.
TEST(TerminalLaunch, TheScriptEntersTheFolderAndRunsTheCommand)
{
    QTemporaryDir root;
    // The apostrophe and the space test the quoting of the folder in the script.
    const QString folder = root.filePath(QStringLiteral("it's here"));
    QDir().mkpath(folder);
    // An apostrophe can't stand inside single quotes, so it's becomes it'\''s: close, escaped
    // quote, reopen. The exit after a failed cd keeps the command from running in the wrong
    // folder.
    EXPECT_EQ(TagInstall::launchScript(folder, QStringLiteral("ls | wc -l")),
              "#!/bin/sh\ncd '" + root.path().toUtf8() + "/it'\\''s here' || exit 1\nexec ls | wc -l\n");

    // The launcher, a recording fake: it writes its arguments, then runs what it was given.
    const QString record = root.filePath(QStringLiteral("record"));
    const QString launcher = root.filePath(QStringLiteral("fake-terminal"));
    // Records one argument per line, then drops the first, -e, and runs the rest, sh and the
    // script path, with output going to the .out file.
    putFile(launcher, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\nshift\n\"$@\" > '" + record.toUtf8()
                            + ".out' 2>&1\n");
    // putFile sets no execute bit, and without one the launcher couldn't be started.
    ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString scripts = root.filePath(QStringLiteral("private"));
    // The script's folder must exist beforehand; a missing one is the first failure case below.
    QDir().mkpath(scripts);
    const QString script =
        TagInstall::openInTerminal(folder, QStringLiteral("pwd | tr a-z A-Z"), scripts, launcher);
    // The 36 characters are an upper-case UUID without braces, which gives each launch a script
    // name of its own.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/quillmar-launch-[0-9A-F-]{36}\\.sh$")).match(script).hasMatch());
    EXPECT_EQ(permissionsOf(script), 0700);
    // The launched process may still be running when openInTerminal returns, so the test polls for
    // up to a minute. Once .out has content, the argument record is complete, because the fake
    // writes it first.
    ASSERT_TRUE(waitUntil([&] { return !contentsOf(record + u".out").isEmpty(); }, 60000));
    EXPECT_EQ(contentsOf(record), "-e\nsh\n" + script.toUtf8() + "\n");
    // The folder in upper case shows both that the script entered it and that the whole pipeline
    // ran.
    EXPECT_EQ(contentsOf(record + u".out"), folder.toUpper().toUtf8() + "\n");

    struct Failure {
        const char* name;
        QString scriptFolder;
        QString launcher;
        TerminalLaunchErrorCode code;
    };
    // Each case breaks one thing only. The first has a working launcher but no script folder; the
    // other two have the folder, but name a launcher by a missing full path or by a bare name not
    // found on the search path.
    const Failure failures[] = {
        {"no folder for the script", root.filePath(QStringLiteral("missing")), launcher, TerminalLaunchErrorCode::cannotWriteScript},
        {"no launcher", scripts, root.filePath(QStringLiteral("no-terminal")), TerminalLaunchErrorCode::cannotStartLauncher},
        {"no launcher on the path", scripts, QStringLiteral("quillmar-no-such-terminal"),
         TerminalLaunchErrorCode::cannotStartLauncher},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Caught by hand because EXPECT_THROW would check the exception's type but not its code.
        try {
            (void)TagInstall::openInTerminal(folder, QStringLiteral("true"), failure.scriptFolder, failure.launcher);
            // Reached only when the launch didn't throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const TerminalLaunchError& error) {
            EXPECT_EQ(error.code(), failure.code);
        }
    }
}

// The order of the words doesn't matter, but a single one missing from the set makes the answer
// false.
TEST(TagInstall, ContainsAllWords)
{
    const QSet<QString> set{QStringLiteral("red"), QStringLiteral("fox")};
    // An empty list asks for nothing, so it is contained in any set.
    EXPECT_TRUE(TagInstall::containsAllWords({}, set));
    EXPECT_TRUE(TagInstall::containsAllWords({QStringLiteral("fox"), QStringLiteral("red")}, set));
    EXPECT_FALSE(TagInstall::containsAllWords({QStringLiteral("fox"), QStringLiteral("dog")}, set));
    // Matching is case-sensitive: Fox isn't fox.
    EXPECT_FALSE(TagInstall::containsAllWords({QStringLiteral("Fox")}, set));
}
