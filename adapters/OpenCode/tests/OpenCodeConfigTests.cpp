/*
 * Checks how OpenCodeConfig turns the "allow" rules of a folder's opencode.json into "ask",
 * records what was there, and later puts it back. Writes and restores work as pairs: each write
 * takes a hold on the file, and the restore that ends the last hold brings back the old bytes or
 * deletes a file that was created. Two tables cover the pure rule change and the description of
 * the folder's provider. The other tests work on files in temporary folders and compare bytes,
 * modes and records, also for refused files and failed writes.
 */
#include "adapters/OpenCode/OpenCodeConfig.h"

#include "LogCapture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::opencode;

namespace {

// Text that is not a JSON object gives an empty object without an error, so a slip in a table
// shows up only as a mismatch.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A file that cannot be opened looks the same as an empty one; where that matters, the tests also
// check existence or mode.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because a fatal ASSERT needs it; a failure leaves only this helper, and the calling
// test goes on. An existing file is overwritten in place and so keeps its mode.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    // lstat looks at a link itself, not its target. The struct starts zeroed, so a missing path
    // gives 0. The mask drops the file type: 0100644 becomes 0644.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// A worker folder and a records folder side by side.
struct Folders {
    // Members are initialised in the order they are declared, so root has to stay above work and
    // records, whose paths come from it. The space in "work dir" makes every test use a path that
    // contains one.
    Folders() : work(root.filePath(QStringLiteral("work dir"))), records(root.filePath(QStringLiteral("records")))
    {
        // Only the work folder is made; the records folder is left for the code under test to
        // create when it needs it.
        QDir().mkpath(work);
    }
    [[nodiscard]] QString config() const { return work + u"/opencode.json"; }
    // A records folder that does not exist gives an empty list too, so "no records" holds in both
    // cases.
    [[nodiscard]] QStringList recordFiles() const
    {
        return QDir(records).entryList({QStringLiteral("*.json")}, QDir::Files);
    }

    QTemporaryDir root;
    QString work;
    QString records;
};

// Every entry under `folder` with its mode and bytes (a link's target).
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    // Hidden entries are included so that a leftover temporary file shows, and System so that
    // FIFOs and broken links do.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A plain file with mode 0644 and content "x" becomes "644:x", so a change of mode alone
        // already makes two snapshots differ.
        QByteArray value = QByteArray::number(modeOf(path), 8) + ':';
        // Links are tested first because isFile() follows them. A FIFO is no regular file and is
        // never opened, which could block; a file its owner may not read is recorded by mode
        // alone.
        const QFileInfo info(path);
        if (info.isSymLink())
            value += QFile::encodeName(info.symLinkTarget());
        else if (info.isFile() && modeOf(path) & S_IRUSR)
            value += readAll(path);
        entries.insert(path, value);
    }
    return entries;
}

} // namespace

// Both texts are parsed before the comparison, so spacing and member order in the table do not
// matter.
struct TightenCase {
    const char* name;
    const char* before;
    const char* after;
};

class OpenCodeTighten : public ::testing::TestWithParam<TightenCase> {};

// The second comparison asks that tightening tightened rules changes nothing. Repeated rewrites of
// one folder depend on that.
TEST_P(OpenCodeTighten, GivesTheExpectedRulesAndIsStable)
{
    const QJsonObject once = OpenCodeConfig::tightenedConfig(object(GetParam().before));
    EXPECT_EQ(once, object(GetParam().after));
    EXPECT_EQ(OpenCodeConfig::tightenedConfig(once), once);
}

// Only the exact string "allow" in a permission becomes "ask"; "deny", other spellings, arrays and
// numbers stay. The top level also gets "*":"ask" unless it has a "*" of its own, while agent and
// mode entries get no such default. So {"edit":"allow"} at the top becomes
// {"*":"ask","edit":"ask"}, but an agent's {"bash":"allow"} becomes just {"bash":"ask"}.
const TightenCase tightenCases[] = {
    {"Empty", "{}", R"({"permission":{"*":"ask"}})"},
    {"NestedAllowAndDeny", R"({"permission":{"edit":"allow","bash":{"git *":"allow","rm *":"deny"}}})",
     R"({"permission":{"*":"ask","edit":"ask","bash":{"git *":"ask","rm *":"deny"}}})"},
    {"PermissionString", R"({"permission":"allow"})", R"({"permission":{"*":"ask"}})"},
    {"DefaultRuleKeptOrTightened", R"({"permission":{"*":"allow","read":"deny"}})",
     R"({"permission":{"*":"ask","read":"deny"}})"},
    {"DenyDefaultStays", R"({"permission":{"*":"deny"}})", R"({"permission":{"*":"deny"}})"},
    {"OtherCasesAndArraysKept", R"({"permission":{"a":"Allow","b":"ALLOW","c":["allow"],"d":1,"e":null}})",
     R"({"permission":{"*":"ask","a":"Allow","b":"ALLOW","c":["allow"],"d":1,"e":null}})"},
    {"OtherMembersSurvive",
     R"({"$schema":"https://opencode.ai/config.json","model":"p/m","provider":{"p":{"npm":"x"}},"theme":"allow"})",
     R"({"$schema":"https://opencode.ai/config.json","model":"p/m","provider":{"p":{"npm":"x"}},"theme":"allow",
        "permission":{"*":"ask"}})"},
    {"AgentAndModeEntries",
     R"({"agent":{"build":{"permission":{"bash":"allow"},"model":"m"},"plan":{"model":"n"},"x":"allow"},
        "mode":{"fast":{"permission":"allow"}}})",
     R"({"agent":{"build":{"permission":{"bash":"ask"},"model":"m"},"plan":{"model":"n"},"x":"allow"},
        "mode":{"fast":{"permission":"ask"}},"permission":{"*":"ask"}})"},
    {"ModeNotAnObject", R"({"mode":"allow","agent":[{"permission":"allow"}]})",
     R"({"mode":"allow","agent":[{"permission":"allow"}],"permission":{"*":"ask"}})"},
};

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeTighten, ::testing::ValuesIn(tightenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenCodeConfig, RewriteIsSortedAndPrettyAndTwiceGivesTheSameFile)
{
    Folders folders;
    writeAll(folders.config(), R"({"permission":{"bash":"allow","edit":{"x":"allow","y":"deny"}},"model":"a/b"})");
    ::chmod(QFile::encodeName(folders.config()).constData(), 0600);

    OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
    const QByteArray once = readAll(folders.config());
    // Members come out in sorted order with an indent of four and a final newline, which makes the
    // result the same on every run. The restrictive mode 0600 has to survive the rewrite.
    EXPECT_EQ(once, QByteArray("{\n    \"model\": \"a/b\",\n    \"permission\": {\n        \"*\": \"ask\",\n"
                               "        \"bash\": \"ask\",\n        \"edit\": {\n            \"x\": \"ask\",\n"
                               "            \"y\": \"deny\"\n        }\n    }\n}\n"));
    EXPECT_EQ(modeOf(folders.config()), 0600u);

    // A second holder, after OpenCode inserted its "$schema", leaves the file as it is.
    QJsonObject withSchema = QJsonDocument::fromJson(once).object();
    // Plays the part of the server, which adds this member to the file by itself. It must count
    // neither as an edit by the user nor as a reason for another rewrite.
    withSchema.insert(QStringLiteral("$schema"), QStringLiteral("https://opencode.ai/config.json"));
    writeAll(folders.config(), QJsonDocument(withSchema).toJson());
    const QByteArray schemaBytes = readAll(folders.config());
    OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
    EXPECT_EQ(readAll(folders.config()), schemaBytes);
    // The second hold adds no record; a second one would hold the tightened rules as if they were
    // the original.
    EXPECT_EQ(folders.recordFiles().size(), 1);

    // Two writes were made, so the first restore only gives up one hold, and the file must stay
    // tightened for the holder that is left.
    OpenCodeConfig::restorePermissionConfig(folders.work, folders.records);
    EXPECT_EQ(readAll(folders.config()), schemaBytes) << "restored while another holder runs";
    // The last hold ends here: the original bytes return, without the "$schema" that was added in
    // between.
    OpenCodeConfig::restorePermissionConfig(folders.work, folders.records);
    EXPECT_EQ(readAll(folders.config()),
              QByteArray(R"({"permission":{"bash":"allow","edit":{"x":"allow","y":"deny"}},"model":"a/b"})"));
    EXPECT_EQ(modeOf(folders.config()), 0600u);
    EXPECT_TRUE(folders.recordFiles().isEmpty());
}

TEST(OpenCodeConfig, NewFileIsCreatedWithMode0644AndDeletedByTheRestore)
{
    Folders folders;
    OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(folders.config())).object(), object(R"({"permission":{"*":"ask"}})"));
    EXPECT_EQ(modeOf(folders.config()), 0644u);
    const QStringList records = folders.recordFiles();
    ASSERT_EQ(records.size(), 1);
    // Records are readable by their owner only, since they carry the earlier content of a
    // configuration file, even where the rules file itself is open to others.
    EXPECT_EQ(modeOf(folders.records + u'/' + records.first()), 0600u);

    OpenCodeConfig::restorePermissionConfig(folders.work, folders.records);
    // There was no file before the rewrite, so restoring means deleting it, not leaving an empty
    // one. The check after it includes hidden entries, which would reveal a leftover temporary
    // file.
    EXPECT_FALSE(QFileInfo::exists(folders.config()));
    EXPECT_TRUE(QDir(folders.work).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(OpenCodeConfig, FileEditedOtherwiseIsLeftWithAWarning)
{
    Folders folders;
    writeAll(folders.config(), R"({"permission":{"bash":"allow"}})");
    OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
    // Stands for a user's edit during the run. It goes beyond an added "$schema", so putting the
    // old bytes back would destroy it.
    writeAll(folders.config(), R"({"permission":{"bash":"deny"},"note":"mine"})");

    const tests::LogCapture log("com.quillmar.companion.opencode-config");
    OpenCodeConfig::restorePermissionConfig(folders.work, folders.records);
    EXPECT_EQ(readAll(folders.config()), QByteArray(R"({"permission":{"bash":"deny"},"note":"mine"})"));
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("was changed"))) << log.lines.join(u'\n').toStdString();
    // The record goes although nothing was restored; if it stayed, a later run would come back to
    // the user's file.
    EXPECT_TRUE(folders.recordFiles().isEmpty());
}

TEST(OpenCodeConfig, RecordLeftByAnEndedRunIsRestoredByTheNextFirstRewrite)
{
    // Two pairs of folders stand for two runs. Within one process the first records folder already
    // counts as in use, so the leftover record is carried into a fresh one.
    Folders crashed;
    const QByteArray prior = "{\"permission\": {\"bash\": \"allow\"}}\n";
    writeAll(crashed.config(), prior);
    OpenCodeConfig::writePermissionConfig(crashed.work, crashed.records);
    // The run ends without its restore: only its record is left, in a folder this process has
    // not rewritten through yet.
    Folders later;
    QDir().mkpath(later.records);
    const QString record = crashed.recordFiles().first();
    // The record has to be enough by itself: it must name its file and hold the earlier bytes, as
    // nothing else links the second records folder to the first work folder.
    ASSERT_TRUE(QFile::copy(crashed.records + u'/' + record, later.records + u'/' + record));
    // An unreadable record must not keep the good one beside it from being restored. It is named
    // in the log and left in place.
    writeAll(later.records + u"/broken.json", "not a record");

    const tests::LogCapture log("com.quillmar.companion.opencode-config");
    OpenCodeConfig::writePermissionConfig(later.work, later.records);
    EXPECT_EQ(readAll(crashed.config()), prior);
    EXPECT_TRUE(log.lines.join(u'\n').contains(later.records + u"/broken.json")) << log.lines.join(u'\n').toStdString();
    // Before the write there were two files, the copied record and the broken one. The copy goes
    // once it is restored and the new rewrite adds its own, which makes two again.
    EXPECT_EQ(later.recordFiles().size(), 2) << "the broken record is kept, the new one written";
    OpenCodeConfig::restorePermissionConfig(later.work, later.records);
}

// Every refusal has to come before anything is changed: no rewritten file, no record, not even a
// new records folder.
TEST(OpenCodeConfig, RefusedFilesLeaveTheFolderAsItWas)
{
    struct Refusal {
        const char* name;
        OpenCodeConfigErrorCode code;
        std::function<void(const Folders&)> make;
    };
    // The padding sits inside a valid JSON string, so size is the only ground for refusing this
    // file.
    const QByteArray big(2 * 1024 * 1024, ' ');
    const std::vector<Refusal> refusals = {
        {"comment", OpenCodeConfigErrorCode::notAnObject,
         [](const Folders& f) { writeAll(f.config(), "{ // mine\n \"permission\": {\"bash\": \"allow\"} }"); }},
        {"array", OpenCodeConfigErrorCode::notAnObject, [](const Folders& f) { writeAll(f.config(), "[]"); }},
        {"invalid UTF-8", OpenCodeConfigErrorCode::notAnObject,
         [](const Folders& f) { writeAll(f.config(), "{\"theme\": \"\xff\xfe\"}"); }},
        {"2 MiB", OpenCodeConfigErrorCode::tooLarge,
         [&big](const Folders& f) { writeAll(f.config(), "{\"x\": \"" + big + "\"}"); }},
        {"link outside", OpenCodeConfigErrorCode::linkRefused,
         [](const Folders& f) {
             // The target holds ordinary rules and lies outside the work folder but under the
             // root, so the snapshot also shows whether the rewrite went through the link.
             writeAll(f.root.filePath(QStringLiteral("outside.json")), R"({"permission":{"bash":"allow"}})");
             QFile::link(f.root.filePath(QStringLiteral("outside.json")), f.config());
         }},
        {"FIFO", OpenCodeConfigErrorCode::cannotWrite,
         [](const Folders& f) { ::mkfifo(QFile::encodeName(f.config()).constData(), 0644); }},
        {"unreadable", OpenCodeConfigErrorCode::cannotWrite,
         [](const Folders& f) {
             // Written before the mode is taken away, as it could not be opened for writing
             // afterwards.
             writeAll(f.config(), R"({"permission":{"bash":"allow"}})");
             ::chmod(QFile::encodeName(f.config()).constData(), 0);
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        Folders folders;
        refusal.make(folders);
        // Root can read a file with mode 0, so the refusal cannot be provoked there and the case
        // is skipped.
        if (std::string(refusal.name) == "unreadable" && ::access(QFile::encodeName(folders.config()).constData(), R_OK) == 0)
            continue; // Run as root: nothing is unreadable.
        // Taken after the case has set up its file and over the whole root, which covers the work
        // folder, the link's target and the place of the records folder.
        const auto before = snapshot(folders.root.path());
        // Caught by hand because the code and the message are checked as well; the message must
        // contain the path of the file.
        try {
            OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
            ADD_FAILURE() << "not refused";
        } catch (const OpenCodeConfigError& error) {
            EXPECT_EQ(error.code(), refusal.code);
            EXPECT_TRUE(error.message().contains(folders.config())) << error.message().toStdString();
        }
        EXPECT_EQ(snapshot(folders.root.path()), before);
        // For the same files, detectBackend gives no answer instead of throwing, and it must not
        // hang on the FIFO either.
        EXPECT_EQ(OpenCodeConfig::detectBackend(folders.work), std::nullopt);
    }
}

TEST(OpenCodeConfig, FailedRenameLeavesNoTemporaryFileAndNoRecord)
{
    Folders folders;
    // A folder in the file's place: the rename over it fails after the temporary file was
    // written.
    QDir().mkpath(folders.config());
    // Any OpenCodeConfigError will do here; what counts is what is left on disk afterwards.
    try {
        OpenCodeConfig::writePermissionConfig(folders.work, folders.records);
        ADD_FAILURE() << "not refused";
    } catch (const OpenCodeConfigError&) {
    }
    // The folder standing in the way has to be the only entry left, hidden ones included.
    EXPECT_EQ(QDir(folders.work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("opencode.json")});
    EXPECT_TRUE(folders.recordFiles().isEmpty());
}

// A null config means that no file is written at all, unlike one with unusable text; an empty
// expected value means that no backend is described.
struct BackendCase {
    const char* name;
    const char* config;
    std::optional<QString> expected;
};

class OpenCodeBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(OpenCodeBackend, DescribesTheFoldersProvider)
{
    Folders folders;
    if (GetParam().config)
        writeAll(folders.config(), GetParam().config);
    EXPECT_EQ(OpenCodeConfig::detectBackend(folders.work), GetParam().expected);
}

// The part of "model" before the slash picks the provider: "b/m" picks b although a comes first.
// If that one is not of the compatible kind, the first compatible one by name is taken, so c wins
// over d whatever their order in the file. An address is added only if it is usable, and without
// user, password, query or fragment; an empty one or a placeholder leaves the name alone.
const BackendCase backendCases[] = {
    {"NoFile", nullptr, std::nullopt},
    {"NotJson", "{", std::nullopt},
    {"NoProvider", R"({"model":"a/b"})", std::nullopt},
    {"NoCompatibleProvider", R"({"provider":{"a":{"npm":"@ai-sdk/anthropic"}}})", std::nullopt},
    {"ModelsProvider",
     R"({"model":"b/m","provider":{"a":{"npm":"@ai-sdk/openai-compatible"},
        "b":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"http://127.0.0.1:1234/v1"}}}})",
     QStringLiteral("b @ http://127.0.0.1:1234/v1")},
    {"ModelNamesOtherKindFirstCompatibleByName",
     R"({"model":"z/m","provider":{"z":{"npm":"@ai-sdk/anthropic"},"d":{"npm":"@ai-sdk/openai-compatible"},
        "c":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":""}}}})",
     QStringLiteral("c")},
    {"ModelWithoutSlash", R"({"model":"b","provider":{"a":{"npm":"@ai-sdk/openai-compatible"},
        "b":{"npm":"@ai-sdk/openai-compatible"}}})",
     QStringLiteral("b")},
    {"NoOptions", R"({"provider":{"a":{"npm":"@ai-sdk/openai-compatible"}}})", QStringLiteral("a")},
    {"CredentialsAndQueryLeftOut",
     R"({"provider":{"a":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://u:p@h/v1?k=x#f"}}}})",
     QStringLiteral("a @ https://h/v1")},
    {"NotAnAddress",
     R"({"provider":{"a":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"{env:SECRET_URL}"}}}})",
     QStringLiteral("a")},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeBackend, ::testing::ValuesIn(backendCases),
                         [](const auto& info) { return std::string(info.param.name); });
