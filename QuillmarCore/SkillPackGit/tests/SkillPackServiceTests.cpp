#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"
#include "models/Skills/SkillPack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

using namespace quillmar;
using namespace quillmar::skillpackgit;
using namespace quillmar::skillpackgit::packtests;
using namespace std::chrono_literals;

namespace {

const QString kPackID = SkillPack::slug(kPackURL.toString());

QByteArray skillFile(const char* name, const char* extra = "")
{
    return QByteArray("---\nname: ") + name + "\ndescription: Does " + name + "\n" + extra + "---\nSteps for " + name
           + ".\n";
}

SkillPack packAt(const QString& ref = QString())
{
    SkillPack pack;
    pack.id = kPackID;
    pack.url = kPackURL.toString();
    pack.ref = ref;
    return pack;
}

template <typename T>
T awaited(QCoro::Task<T> task)
{
    return quillmar::tests::awaitWithin(std::move(task), 60s);
}

template <typename T>
std::optional<SkillPackError> refusal(QCoro::Task<T> task)
{
    try {
        (void)awaited(std::move(task));
    } catch (const SkillPackError& error) {
        return error;
    }
    return std::nullopt;
}

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

} // namespace

TEST(SkillPackService, ImportsEverySkillFileInPathOrderWithItsVerdict)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString commit = remote.commit({
        {u"SKILL.md"_qs, skillFile("Root")},
        {u"skills/Code Review/SKILL.md"_qs, skillFile("Review", "tone: calm\n")},
        {u"skills/code-review/SKILL.md"_qs, skillFile("Second review")},
        {u"skills/secret/SKILL.md"_qs, skillFile("Secret", "private: true\n")},
        {u"skills/broken/SKILL.md"_qs, "no front matter here\n"},
        {u"skills/bad-utf8/SKILL.md"_qs, "---\nname: x\xff\n---\n   \n"},
        {u"skills/lower/skill.md"_qs, skillFile("Lower")},
        {u"skills/upper/SKILL.MD"_qs, skillFile("Upper")},
    });
    const SkillPackService service = remote.service(remote.path(u"store"_qs));

    const SkillPackImportResult result = awaited(service.importPack(packAt(u"  \n"_qs), {}));

    EXPECT_EQ(result.commit, commit);
    const QMap<QString, qint64> counts{{u"total"_qs, 6},     {u"eligible"_qs, 2}, {u"malformed"_qs, 2},
                                       {u"private"_qs, 1},   {u"collision"_qs, 1}};
    EXPECT_EQ(result.counts, counts);
    using Reason = SkillPackExcludeReason;
    const QList<SkillPackFileOutcome> outcomes{
        {u"SKILL.md"_qs, kPackID + u"/root", true, std::nullopt},
        {u"skills/Code Review/SKILL.md"_qs, kPackID + u"/code-review", true, std::nullopt},
        {u"skills/bad-utf8/SKILL.md"_qs, std::nullopt, false, Reason::malformed},
        {u"skills/broken/SKILL.md"_qs, std::nullopt, false, Reason::malformed},
        {u"skills/code-review/SKILL.md"_qs, kPackID + u"/code-review", false, Reason::collision},
        {u"skills/secret/SKILL.md"_qs, std::nullopt, false, Reason::privateFlag},
    };
    EXPECT_EQ(result.outcomes, outcomes);
    ASSERT_EQ(result.skills.size(), 2);
    Skill review;
    review.id = kPackID + u"/code-review";
    review.name = u"Review"_qs;
    review.blurb = u"Does Review"_qs;
    review.symbol = u"shippingbox"_qs;
    review.instructions = u"Steps for Review.\n"_qs;
    review.extraFrontmatter = u"tone: calm"_qs;
    EXPECT_EQ(result.skills.at(1), review);

    // The clone reaches the network with the pinned configuration; the rest stays local.
    ASSERT_EQ(remote.calls().size(), 3);
    const GitCall& clone = remote.calls().at(0);
    EXPECT_EQ(clone.arguments,
              (QStringList{u"clone"_qs, u"--no-checkout"_qs, u"--quiet"_qs, kPackURL.toString(), u"repo"_qs}));
    EXPECT_EQ(clone.environment.value(u"GIT_ALLOW_PROTOCOL"_qs), u"https");
    EXPECT_EQ(clone.environment.value(u"GIT_CONFIG_VALUE_1"_qs), u"packs.example:443:93.184.216.34");
    const GitCall& checkout = remote.calls().at(1);
    EXPECT_EQ(checkout.arguments, (QStringList{u"checkout"_qs, u"--detach"_qs, u"--quiet"_qs, u"HEAD"_qs}));
    EXPECT_EQ(checkout.folder, clone.folder + u"/repo");
    EXPECT_EQ(checkout.environment, GitRunner::lockedEnvironment(clone.folder, {}));
    EXPECT_EQ(remote.calls().at(2).arguments, (QStringList{u"rev-parse"_qs, u"HEAD"_qs}));
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());

    // A reserved composed id is taken like one of the pack's own.
    const SkillPackImportResult reserved = awaited(service.importPack(packAt(), {kPackID + u"/root"}));
    EXPECT_EQ(reserved.outcomes.first(),
              (SkillPackFileOutcome{u"SKILL.md"_qs, kPackID + u"/root", false, Reason::collision}));
    EXPECT_EQ(reserved.counts.value(u"collision"_qs), 2);
}

TEST(SkillPackService, ChecksTheRefBeforeAnythingAndChecksOutWhatItNames)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString first = remote.commit({{u"one/SKILL.md"_qs, skillFile("One")}});
    remote.commit({{u"two/SKILL.md"_qs, skillFile("Two")}});
    const SkillPackService service = remote.service(remote.path(u"store"_qs));

    for (const char* bad : {"-main", "a b"}) {
        const std::optional<SkillPackError> error = refusal(service.importPack(packAt(QString::fromUtf8(bad)), {}));
        ASSERT_TRUE(error) << bad;
        EXPECT_EQ(error->code(), SkillPackErrorCode::invalidRef);
        EXPECT_EQ(error->text(), QString::fromUtf8(bad));
    }
    EXPECT_TRUE(remote.calls().isEmpty());

    const SkillPackImportResult atCommit = awaited(service.importPack(packAt(first.left(7)), {}));
    EXPECT_EQ(atCommit.commit, first);
    EXPECT_EQ(atCommit.skills.size(), 1);
    EXPECT_EQ(awaited(service.importPack(packAt(u"main"_qs), {})).skills.size(), 2);

    const std::optional<SkillPackError> missing = refusal(service.importPack(packAt(u"abcdef0"_qs), {}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), SkillPackErrorCode::gitFailed);
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}

TEST(SkillPackService, WalksUnderTheFileAndByteLimits)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    for (int i = 0; i < 4'997; ++i)
        writeFile(root + u"/many/f" + QString::number(i), 0);
    writeFile(root + u"/.hidden", 0);
    writeFile(root + u"/.git/objects/x", 10);
    writeFile(root + u"/deep/.git", 10);
    writeFile(root + u"/skills/a/SKILL.md", 0);
    QDir().mkpath(root + u"/skills/b");
    QFile::link(root + u"/skills/a/SKILL.md", root + u"/skills/b/SKILL.md");
    QFile::link(root + u"/skills", root + u"/folder-link");
    QFile::link(u"/etc/passwd"_qs, root + u"/outside");
    writeFile(root + u"/skills/a/skill.md", 0);

    // 5000 files: the limit itself passes, one more fails.
    const QList<SkillPackService::WalkedFile> walked = SkillPackService::walk(root, 5'000, 1);
    EXPECT_EQ(walked, (QList<SkillPackService::WalkedFile>{{u"skills/a/SKILL.md"_qs, QString()}}));
    writeFile(root + u"/one-more", 0);
    try {
        (void)SkillPackService::walk(root, 5'000, 1);
        ADD_FAILURE() << "walked past the file limit";
    } catch (const SkillPackError& error) {
        EXPECT_EQ(error.code(), SkillPackErrorCode::exceededMaxFiles);
        EXPECT_EQ(error.number(), 5'000);
    }

    QTemporaryDir sized;
    writeFile(sized.path() + u"/a", 33'554'431);
    writeFile(sized.path() + u"/b", 1);
    EXPECT_NO_THROW((void)SkillPackService::walk(sized.path(), 5'000, 33'554'432));
    writeFile(sized.path() + u"/c", 1);
    try {
        (void)SkillPackService::walk(sized.path(), 5'000, 33'554'432);
        ADD_FAILURE() << "walked past the byte limit";
    } catch (const SkillPackError& error) {
        EXPECT_EQ(error.code(), SkillPackErrorCode::exceededMaxBytes);
        EXPECT_EQ(error.number(), 33'554'432);
    }
}

TEST(SkillPackService, ImportsARootOnlyPackUpToItsLimitsCountingHiddenFilesAndNoLinks)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QByteArray skill = skillFile("Root");
    remote.commit({{u"SKILL.md"_qs, skill},
                   {u".hidden"_qs, "1234"},
                   {u"to-file"_qs, "link:SKILL.md"},
                   {u"to-folder"_qs, "link:/tmp"},
                   {u"outside"_qs, "link:/etc/passwd"}});
    const QString store = remote.path(u"store"_qs);
    const qint64 bytes = skill.size() + 4;
    struct Case {
        qint64 maxFiles;
        qint64 maxTotalBytes;
        std::optional<SkillPackErrorCode> refusal;
    };
    // Two files count, the hidden one with them and no link: limits of exactly that pass, one
    // file or one byte less fails.
    const Case cases[] = {
        {2, bytes, std::nullopt},
        {1, bytes, SkillPackErrorCode::exceededMaxFiles},
        {2, bytes - 1, SkillPackErrorCode::exceededMaxBytes},
    };
    for (const Case& limits : cases) {
        const SkillPackService service =
            remote.service(store, Date::fromUnixSeconds(1'700'000'000), limits.maxFiles, limits.maxTotalBytes);
        const std::optional<SkillPackError> error = refusal(service.install(packAt(), {}));
        EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, limits.refusal) << limits.maxFiles;
        EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
        if (limits.refusal) {
            if (error) {
                EXPECT_EQ(error->number(), limits.refusal == SkillPackErrorCode::exceededMaxFiles ? 1 : bytes - 1);
            }
            continue;
        }
        const SkillPackManifest installed = service.manifest(kPackID);
        ASSERT_EQ(installed.skills.size(), 1);
        EXPECT_EQ(installed.skills.first().id, kPackID + u"/root");
        EXPECT_EQ(installed.outcomes,
                  (QList<SkillPackFileOutcome>{{u"SKILL.md"_qs, kPackID + u"/root", true, std::nullopt}}));
        service.remove(kPackID);
    }
    // A failed install stores nothing.
    EXPECT_TRUE(QDir(store).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(SkillPackService, ARefusingRemoteReachesTheCallerRedactedAndAsksForNoCredentials)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const SkillPackService service = remote.service(remote.path(u"store"_qs));
    const std::pair<QString, QString> cases[] = {
        {u"https://packs.example/locked/skills.git"_qs,
         u"fatal: could not read Username for 'https://packs.example': terminal prompts disabled\n"_qs},
        {u"https://packs.example/forbidden/skills.git"_qs,
         u"remote: <repo>/info/refs?service=git-upload-pack wants Authorization: ***\n"
         u"fatal: unable to access '<repo>/': The requested URL returned error: 403\n"_qs},
    };
    for (const auto& [url, shown] : cases) {
        SkillPack pack = packAt();
        pack.id = SkillPack::slug(url);
        pack.url = url;
        const std::optional<SkillPackError> error = refusal(service.importPack(pack, {}));
        ASSERT_TRUE(error) << url.toStdString();
        EXPECT_EQ(error->code(), SkillPackErrorCode::gitFailed);
        EXPECT_EQ(error->text(), shown);
    }
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}

TEST(SkillPackService, RedactsGitFailureText)
{
    const QString url = kPackURL.toString();
    const std::pair<QString, QString> cases[] = {
        {u"fatal: unable to access '" + url + u"/': The requested URL returned error: 401",
         u"fatal: unable to access '<repo>/': The requested URL returned error: 401"_qs},
        {u"Authorization: Bearer abcdefghijklmnop.qrs and bearer short"_qs, u"Authorization: *** and bearer short"_qs},
        {u"token ghp_ABCDEFGHIJKLMNOPQRST1 and gho_short"_qs, u"token *** and gho_short"_qs},
        {u"github_pat_11ABCDEFGHIJKLMNOPQRSTUV_x"_qs, u"***"_qs},
        {u"xoxb-1234567890-abc slack"_qs, u"*** slack"_qs},
        {u"key AKIAABCDEFGHIJKLMNOPQR"_qs, u"key ***QR"_qs},
        {u"from https://user:secret@example.org/x"_qs, u"from https***example.org/x"_qs},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(SkillPackService::redacted(raw, url), shown) << raw.toStdString();
    EXPECT_EQ(SkillPackService::redacted(QString(5'000, u'x'), url).size(), 2'000);
}

TEST(SkillPackService, EveryGitFailureReachesTheCallerRedacted)
{
    const QString url = kPackURL.toString();
    const QString secret = u"remote said " + url + u" needs Bearer 0123456789abcdefXYZ";
    const QString shown = u"remote said <repo> needs ***"_qs;
    const std::function<QCoro::Task<GitResult>()> failures[] = {
        [secret]() -> QCoro::Task<GitResult> {
            GitResult failed;
            failed.stderr = secret;
            failed.exitCode = 128;
            co_return failed;
        },
        [secret]() -> QCoro::Task<GitResult> { throw std::runtime_error(secret.toStdString()); },
        [secret]() -> QCoro::Task<GitResult> { throw SkillPackError::gitFailed(secret); },
    };
    QTemporaryDir store;
    for (const auto& failure : failures) {
        const SkillPackService service = HttpsPackHost::service(
            store.path(), GitRunner([failure](QStringList, QString, QMap<QString, QString>, double) {
                return failure();
            }),
            Date());
        const std::optional<SkillPackError> error = refusal(service.importPack(packAt(), {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), SkillPackErrorCode::gitFailed);
        EXPECT_EQ(error->text(), shown);
    }
    // Any other refusal of the runner passes as it is.
    const SkillPackService refusing = HttpsPackHost::service(
        store.path(), GitRunner([](QStringList, QString, QMap<QString, QString>, double) -> QCoro::Task<GitResult> {
            throw SkillPackError::plain(SkillPackErrorCode::hostNotPublic);
        }),
        Date());
    EXPECT_EQ(refusal(refusing.remoteHead(packAt()))->code(), SkillPackErrorCode::hostNotPublic);
}

TEST(SkillPackService, DerivesTheSkillIDFromTheHoldingFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SKILL.md", "root"},
        {"/SKILL.md", "root"},
        {"skills/Code Review/SKILL.md", "code-review"},
        {"skills//code-review/SKILL.md", "code-review"},
        {"!!!/SKILL.md", "skill"},
        {"__x__/SKILL.md", "__x__"},
        {" -x/SKILL.md", "-x"},
        {"a  b!!/SKILL.md", "a-b"},
        {"Übung.v2/SKILL.md", "übung.v2"},
    };
    for (const auto& [path, id] : cases)
        EXPECT_EQ(SkillPackService::skillID(QString::fromUtf8(path)), QString::fromUtf8(id)) << path;
}

TEST(SkillPackService, ReinstallKeepsUnchangedSkillsAndUpdateChecksFollowTheRemote)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString first = remote.commit({{u"a/SKILL.md"_qs, skillFile("A")}});
    const QString store = remote.path(u"store"_qs);
    const Date firstTime = Date::fromUnixSeconds(1'700'000'000);
    const SkillPackManifest installed = awaited(remote.service(store, firstTime).install(packAt(), {}));
    EXPECT_EQ(installed.pack.lastImportedCommit, first);
    EXPECT_EQ(installed.pack.lastImportedAt, firstTime);
    EXPECT_EQ(installed.pack.skillCount, 1);
    EXPECT_EQ(remote.service(store).manifest(kPackID), installed);

    const QString moved = remote.commit({{u"README"_qs, "unrelated"}}, 1'700'000'100);
    SkillPack again = packAt(u"main"_qs);
    again.syncMode = SkillPack::SyncMode::tracked;
    again.enabled = false;
    const SkillPackManifest kept =
        awaited(remote.service(store, Date::fromUnixSeconds(1'800'000'000)).install(again, {}));
    SkillPackManifest expected = installed;
    expected.pack.ref = u"main"_qs;
    expected.pack.syncMode = SkillPack::SyncMode::tracked;
    expected.pack.enabled = false;
    EXPECT_EQ(kept, expected);

    const SkillPackService service = remote.service(store);
    remote.forgetCalls();
    EXPECT_EQ(awaited(service.remoteHead(packAt())), moved);
    ASSERT_EQ(remote.calls().size(), 1);
    EXPECT_EQ(remote.calls().first().arguments, (QStringList{u"ls-remote"_qs, kPackURL.toString(), u"HEAD"_qs}));
    EXPECT_TRUE(awaited(service.hasUpdate(kept.pack)));
    SkillPack abbreviated = kept.pack;
    abbreviated.lastImportedCommit = moved.left(7);
    EXPECT_FALSE(awaited(service.hasUpdate(abbreviated)));
    // A pack held at a commit is compared against the remote's HEAD.
    EXPECT_EQ(awaited(service.remoteHead(packAt(first.left(7)))), moved);
    EXPECT_EQ(remote.calls().last().arguments.last(), u"HEAD");

    const std::optional<SkillPackError> unknown = refusal(service.remoteHead(packAt(u"nosuch"_qs)));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code(), SkillPackErrorCode::refUnresolvable);
    EXPECT_EQ(unknown->text(), u"nosuch");
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}

TEST(SkillPackService, AnUnbornRemoteHasNoHeadToImport)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const SkillPackService service = remote.service(remote.path(u"store"_qs));
    const std::optional<SkillPackError> error = refusal(service.remoteHead(packAt(u" "_qs)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SkillPackErrorCode::refUnresolvable);
    EXPECT_EQ(error->text(), u"HEAD");
}

TEST(SkillPackService, LendsTheCheckoutAndRemovesItAfterwards)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString commit = remote.commit({{u"plugin/README"_qs, "hello"}});
    const SkillPackService service = remote.service(remote.path(u"store"_qs));
    QString seenFolder;
    const QString read = awaited(service.withCheckout<QString>(
        kPackURL.toString(), commit, [&seenFolder, commit](QString folder, QString given) -> QCoro::Task<QString> {
            seenFolder = folder;
            EXPECT_EQ(given, commit);
            QFile file(folder + u"/plugin/README");
            co_return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }));
    EXPECT_EQ(read, u"hello");
    EXPECT_TRUE(seenFolder.startsWith(remote.temporaryFolder() + u"/quillmar-skillpack-")) << seenFolder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(seenFolder));

    try {
        (void)awaited(service.withCheckout<int>(kPackURL.toString(), QString(),
                                                [](QString, QString) -> QCoro::Task<int> {
                                                    throw std::runtime_error("the body failed");
                                                }));
        ADD_FAILURE() << "the body's failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the body failed");
    }
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}
