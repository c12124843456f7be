/*
 * Runs the worker file helpers against real folders made by QTemporaryDir and compares what they
 * return and what they leave on disk. Time comes from a ManualClock fixed at kNow, so the time
 * stamps in folder and file names can be written out as literals. Built-in skills come from a
 * recording fake, which shows whether a helper asked for one at all. The tests share no state
 * beyond the constants; the one that changes TMPDIR does so through a scope object that puts the
 * old value back.
 */
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

#include "models/Foundation/Date.h"
#include "models/Foundation/Paths.h"

#include "QtPrinters.h"
#include "support/RecordingBuiltInSkills.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RecordingBuiltInSkills;

namespace {

// 2026-12-16T02:42:16Z
const Date kNow = Date::fromUnixSeconds(1797388936.4);

// Creates missing parent folders first, so callers may name a path in a folder that does not exist
// yet. The ASSERT leaves only this helper when the open fails; the calling test records the
// failure and runs on.
void writeSpoolFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An empty name falls back to the id, so tests that care only about identity pass one argument.
Skill skillWithID(const QString& id, const QString& name = QString())
{
    Skill skill;
    skill.id = id;
    skill.name = name.isEmpty() ? id : name;
    return skill;
}

// Points the temporary folder at a folder of the test's own while it lives.
class TemporaryFolderOverride {
public:
    // The members are built before the body runs: the new folder is created under the old TMPDIR
    // and the old value is read before it is overwritten. The destructor body runs before the
    // members are destroyed, so the variable is put back before the folder is removed.
    TemporaryFolderOverride() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_folder.path().toUtf8()); }
    ~TemporaryFolderOverride() { qputenv("TMPDIR", m_previous); }
    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

} // namespace

TEST(WorkerFiles, NonEmptyFoldersAreSetAsideEmptyOnesStay)
{
    QTemporaryDir parent;
    ManualClock clock(kNow);
    const QString inbox = parent.filePath(u"inbox"_qs);
    const QString outbox = parent.filePath(u"outbox"_qs);
    QDir().mkpath(inbox);
    QDir().mkpath(outbox);
    // The only entry is a dot file, so the inbox counts as non-empty only if hidden entries are
    // looked at.
    writeSpoolFile(inbox + u"/.hidden");

    setAsideNonEmptyFolder(outbox, clock);
    EXPECT_TRUE(QFileInfo(outbox).isDir());
    setAsideNonEmptyFolder(inbox, clock);
    EXPECT_FALSE(QFileInfo::exists(inbox));
    // The sibling's name is the folder's name plus the UTC time to the second, with hyphens for
    // the colons: 02:42:16 becomes 02-42-16.
    EXPECT_TRUE(QFileInfo::exists(parent.filePath(u"inbox-2026-12-16T02-42-16Z/.hidden"_qs)));

    // The same second again: the sibling is taken, and the move is refused, even onto an
    // empty folder that rename(2) would replace.
    for (const bool siblingEmpty : {false, true}) {
        // In the first pass the sibling still holds .hidden from the move above. In the second it
        // is emptied, the case in which a plain rename would succeed and swallow the refusal.
        if (siblingEmpty) {
            QDir(parent.filePath(u"inbox-2026-12-16T02-42-16Z"_qs)).removeRecursively();
            QDir().mkpath(parent.filePath(u"inbox-2026-12-16T02-42-16Z"_qs));
        }
        QDir().mkpath(inbox);
        writeSpoolFile(inbox + u"/new.txt");
        try {
            setAsideNonEmptyFolder(inbox, clock);
            ADD_FAILURE() << "no error";
        } catch (const WorkerFileError& error) {
            EXPECT_EQ(error.code(), WorkerFileErrorCode::moveFailed);
        }
        // A refused move must leave the source where it was, with its content.
        EXPECT_TRUE(QFileInfo::exists(inbox + u"/new.txt"));
    }

    try {
        // A folder that does not exist is reported as unreadable, not treated as an empty one that
        // may stay.
        setAsideNonEmptyFolder(parent.filePath(u"missing"_qs), clock);
        ADD_FAILURE() << "no error";
    } catch (const WorkerFileError& error) {
        EXPECT_EQ(error.code(), WorkerFileErrorCode::unreadableFolder);
    }
}

TEST(WorkerFiles, ResultSkillAppendedOnce)
{
    RecordingBuiltInSkills builtIns({skillWithID(u"quillmar-result"_qs, u"Result"_qs)});
    const QList<Skill> given = {skillWithID(u"tdd"_qs)};
    const QList<Skill> with = ensureResultSkill(given, builtIns);
    ASSERT_EQ(with.size(), 2);
    EXPECT_EQ(with[1].id, u"quillmar-result"_qs);
    EXPECT_EQ(with[1].name, u"Result"_qs);
    // A list that already has the skill comes back unchanged. The fake has still been asked once
    // in total, from the first call, so presence is checked before the lookup.
    EXPECT_EQ(ensureResultSkill(with, builtIns), with);
    EXPECT_EQ(builtIns.asked, QStringList{u"quillmar-result"_qs});
    // Only the exact id counts as present.
    EXPECT_EQ(ensureResultSkill({skillWithID(u"Quillmar-Result"_qs)}, builtIns).size(), 2);
    // With nothing shipped under that id, the list is returned as given instead of failing.
    builtIns.shipped.clear();
    EXPECT_EQ(ensureResultSkill(given, builtIns), given);
}

TEST(WorkerFiles, AttachmentsWhoseSpoolFileIsGoneAreDropped)
{
    QTemporaryDir spool;
    writeSpoolFile(spool.filePath(u"a"_qs), "first");
    writeSpoolFile(spool.filePath(u"c"_qs), "third");
    QDir().mkpath(spool.filePath(u"folder"_qs));
    // Of the five, only a and c have a readable file behind them: b was never written, folder
    // exists but is a directory, and the remote entry's path is a transfer address, not a local
    // file. The result keeps the order and carries the file's bytes under the attachment's name.
    const QList<EventAttachment> attachments = {
        {u"a.txt"_qs, spool.filePath(u"a"_qs), 5, std::nullopt},
        {u"b.txt"_qs, spool.filePath(u"b"_qs), 5, std::nullopt},
        {u"dir"_qs, spool.filePath(u"folder"_qs), 0, std::nullopt},
        {u"remote"_qs, u"capture-transfer://3F1C0C4E-0000-4000-8000-000000000001"_qs, 1, std::nullopt},
        {u"c.txt"_qs, spool.filePath(u"c"_qs), 5, u"text/plain"_qs},
    };
    EXPECT_EQ(spawnAttachments(attachments),
              (QList<SpawnAttachment>{{u"a.txt"_qs, "first"}, {u"c.txt"_qs, "third"}}));
}

TEST(WorkerFiles, CapturedURLOnlyFromACaptureWithAText)
{
    const auto event = [](const QString& type, JSONValue data) {
        AutomationEvent e;
        e.type = type;
        e.data = std::move(data);
        return e;
    };
    const auto object = [](JSONValue url) { return JSONValue(JSONValue::Object{{u"url"_qs, std::move(url)}}); };
    struct Case {
        const char* name;
        AutomationEvent event;
        std::optional<QString> expected;
    };
    // Blankness is judged without the surrounding white space, but a URL that passes is returned
    // untouched: the first case keeps both its spaces. The event type must match in full, so the
    // .v2 suffix yields nothing.
    const QList<Case> cases = {
        {"a page", event(u"browser.capture.received"_qs, object(JSONValue(u" https://a.example/ "_qs))),
         u" https://a.example/ "_qs},
        {"spaces only", event(u"browser.capture.received"_qs, object(JSONValue(u" \n\t"_qs))), std::nullopt},
        {"blank", event(u"browser.capture.received"_qs, object(JSONValue(QString()))), std::nullopt},
        {"not a string", event(u"browser.capture.received"_qs, object(JSONValue(3.0))), std::nullopt},
        {"not an object", event(u"browser.capture.received"_qs, JSONValue(u"https://a.example"_qs)), std::nullopt},
        {"another type", event(u"browser.capture.received.v2"_qs, object(JSONValue(u"https://a.example"_qs))),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capturedURL(c.event), c.expected) << c.name;
}

TEST(WorkerFiles, ScreenshotsGoToThePrivateFolder)
{
    // Must be in place before the first save, because the private folder is expected beneath this
    // temporary folder.
    TemporaryFolderOverride temporary;
    ManualClock clock(kNow);
    const QUuid id(u"3f1c0c4e-5b6a-4d2e-9f00-0123456789ab"_qs);
    const std::optional<QString> png = saveScreenshot("PNGDATA", u"image/png"_qs, id, clock);
    ASSERT_TRUE(png);
    // The name is the id in upper case without braces, then the whole seconds: 1797388936.4 gives
    // 1797388936.
    EXPECT_EQ(QFileInfo(*png).fileName(), u"3F1C0C4E-5B6A-4D2E-9F00-0123456789AB-1797388936.png"_qs);
    EXPECT_EQ(QFileInfo(*png).absolutePath(), QFileInfo(paths::privateTemporaryFolder()).absoluteFilePath()
                                                  + u"/quillmar-screenshots");
    EXPECT_TRUE(png->startsWith(temporary.path()));
    // Masks out the group and other read bits; both must be clear, so only the owner can read a
    // screenshot.
    EXPECT_EQ(QFileInfo(*png).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    QFile file(*png);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("PNGDATA"));

    // Formats other than the known ones fall back to jpg, and the match is case-sensitive: "PNG"
    // gives .jpg too. value_or turns a failed save into an empty string, which fails the check
    // instead of throwing.
    for (const QString& format : {u"jpeg"_qs, u"PNG"_qs, QString()})
        EXPECT_TRUE(saveScreenshot("x", format, id, clock).value_or(QString()).endsWith(u".jpg")) << format.toStdString();

    // A file where the folder should be: nothing written, no path handed on.
    QDir(QFileInfo(*png).absolutePath()).removeRecursively();
    writeSpoolFile(paths::privateTemporaryFolder() + u"/quillmar-screenshots");
    EXPECT_EQ(saveScreenshot("PNGDATA", u"png"_qs, id, clock), std::nullopt);
}

TEST(WorkerFiles, InlineArtifactTitles)
{
    struct Case {
        const char* name;
        QString text;
        QMap<QString, qsizetype> expected;
    };
    // Keys are lower-cased titles and values are body lengths. Plan with 3 characters and PLAN
    // with 6 share the key plan, and the 6 stays. The emoji and the accented e take four UTF-16
    // units but count as 2.
    const QList<Case> cases = {
        {"titles differing in case keep the longer body",
         u"<artifact title=\"Plan\">abc</artifact> and <artifact id=\"2\" title=\"PLAN\">abcdef</artifact>"_qs,
         {{u"plan"_qs, 6}}},
        {"no title, or a title not quoted at once", u"<artifact id=\"1\">abc</artifact><artifact title='x'>ab</artifact>"_qs,
         {}},
        {"unclosed counts to the end", u"<artifact title=\"Notes\">12345"_qs, {{u"notes"_qs, 5}}},
        {"no closing bracket", u"<artifact title=\"Cut\""_qs, {}},
        {"title without its closing quote", u"<artifact title=\"open>body</artifact>"_qs, {}},
        {"characters, not code units", u"<artifact title=\"E\">\U0001F600e\u0301</artifact>"_qs, {{u"e"_qs, 2}}},
        {"the tag is case-sensitive", u"<ARTIFACT title=\"x\">abc</ARTIFACT>"_qs, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inlineArtifactTitles(c.text), c.expected) << c.name;
}

TEST(WorkerFiles, MapsAndSelections)
{
    // On a repeated id the first skill wins, so a keeps the name first.
    const QMap<QString, Skill> skills = skillsByID({{u"a"_qs, skillWithID(u"a"_qs, u"first"_qs)},
                                                    {u"b"_qs, skillWithID(u"b"_qs)},
                                                    {u"a"_qs, skillWithID(u"a"_qs, u"second"_qs)}});
    EXPECT_EQ(skills.size(), 2);
    EXPECT_EQ(skills.value(u"a"_qs).name, u"first"_qs);

    const WorkSessionID one = WorkSessionID::random();
    const WorkSessionID two = WorkSessionID::random();
    // Here the last entry wins instead: one ends up as new.
    const QHash<WorkSessionID, QString> names =
        sessionNamesByID({{one, u"old"_qs}, {two, u"other"_qs}, {one, u"new"_qs}});
    EXPECT_EQ(names.size(), 2);
    EXPECT_EQ(names.value(one), u"new"_qs);

    // Extensions compare without regard to case, and only the part after the last dot of the file
    // name counts. So d.tar.gz matches gz, while .png is a hidden file without an extension and
    // e.png/f has its dot in the folder.
    EXPECT_EQ(filesWithExtensions({u"a/b.PNG"_qs, u"c.txt"_qs, u".png"_qs, u"d.tar.gz"_qs, u"e.png/f"_qs, u"g.jpg"_qs},
                                  {u"png"_qs, u"gz"_qs, u"jpg"_qs}),
              (QStringList{u"a/b.PNG"_qs, u"d.tar.gz"_qs, u"g.jpg"_qs}));

    MCPServer a;
    a.id = u"a"_qs;
    MCPServer b;
    b.id = u"b"_qs;
    MCPServer c;
    c.id = u"c"_qs;
    EXPECT_EQ(serversNotYetPresent({a, b, c}, {u"b"_qs}), (QList<MCPServer>{a, c}));

    // The container side after the colon must equal the path asked for, so /workspace/sub does not
    // answer for /workspace. Of the two mounts that do match, the first in the list is taken.
    const QStringList mounts = {u"/h/work:/workspace/sub"_qs, u"/h/a:/workspace"_qs, u"/h/b:/workspace"_qs};
    EXPECT_EQ(mountOfContainerPath(mounts, u"/workspace"_qs), u"/h/a:/workspace"_qs);
    EXPECT_EQ(mountOfContainerPath(mounts, u"/other"_qs), std::nullopt);
}
