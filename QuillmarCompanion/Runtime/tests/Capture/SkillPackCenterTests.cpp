// The skill-pack centre over recording pack service, pin ledger and plugin installer (their
// call logs compared whole) and a real "SkillPacks" folder; its runtime-pack health gate over a
// real health file; and the centre made without any pack service.

#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"

#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// The ID doubles as the name and ends the instructions, so a skill can be recognised by its ID
// alone.
Skill skillOf(const QString& id)
{
    Skill skill;
    skill.id = id;
    skill.name = id;
    skill.instructions = u"Do "_s + id;
    return skill;
}

// Keeps the order of the list, so comparing the result also checks the order of the skills.
QStringList idsOf(const QList<Skill>& skills)
{
    QStringList ids;
    for (const Skill& skill : skills)
        ids.append(skill.id);
    return ids;
}

SkillPackManifest manifestOf(const QString& url, bool enabled, const QStringList& skills,
                             std::optional<QString> commit = std::nullopt)
{
    SkillPackManifest manifest;
    manifest.pack.id = SkillPack::slug(url);
    manifest.pack.url = url;
    manifest.pack.enabled = enabled;
    manifest.pack.lastImportedCommit = std::move(commit);
    manifest.pack.lastImportedAt = Date::fromUnixSeconds(1'800'000'000);
    for (const QString& id : skills)
        manifest.skills.append(skillOf(id));
    // Counted after the skills were added, so that the number in the pack agrees with the list.
    manifest.pack.skillCount = manifest.skills.size();
    return manifest;
}

class RecordingPackService final : public ISkillPackService {
public:
    QCoro::Task<SkillPackManifest> importPack(SkillPack pack, QSet<QString> reserved) override
    {
        // A QSet has no fixed order, so the IDs are sorted before they go into the log; otherwise
        // the expected line would not be stable between runs.
        QStringList sorted(reserved.cbegin(), reserved.cend());
        std::sort(sorted.begin(), sorted.end());
        calls.append(u"import "_s + pack.id + u" url=" + pack.url + u" ref=" + pack.ref + u' ' + rawValue(pack.syncMode)
                     + (pack.enabled ? u" on"_s : u" off"_s) + u" reserved=" + sorted.join(u','));
        // The same "fresh" skill comes back for any pack and nothing is written to the folder. A
        // later import therefore doesn't see "fresh" among the IDs taken by installed packs.
        SkillPackManifest made;
        made.pack = pack;
        made.skills = {skillOf(u"fresh"_s)};
        co_return made;
    }
    QCoro::Task<QString> remoteHead(SkillPack pack) override
    {
        calls.append(u"head "_s + pack.id);
        // With no `head` set, the remote can't be reached. The exception leaves through the
        // coroutine and is thrown again where the task is awaited.
        if (!head)
            throw SkillPackError::gitFailed(u"unreachable"_s);
        co_return *head;
    }
    // Logs the call and then fails whatever the ID, so a test that calls `removePack` without a
    // catch also shows that the centre keeps this error to itself.
    void remove(const QString& id) override
    {
        calls.append(u"remove "_s + id);
        throw SkillPackError::gitFailed(u"no such folder"_s);
    }

    QStringList calls;
    std::optional<QString> head;
};

class RecordingPins final : public ISkillPinLedger {
public:
    SkillStagingPlan plan(const QList<Skill>& skills, const QString& scope) override
    {
        calls.append(u"plan "_s + scope + u' ' + idsOf(skills).join(u','));
        SkillStagingPlan made;
        // Passes on just the first skill, so a caller that returned the merged list in place of
        // the plan's would be noticed.
        made.skills = skills.mid(0, 1);
        // One outcome of each kind used here. The upgrade and the refusal lead to status lines,
        // the match to none. The newline in the second ID tests how outside text is shown.
        made.outcomes = {{u"pdf"_s, SkillPinOutcome::upgraded(u"sha256:1111111122222222"_s, u"sha256:3333333344444444"_s)},
                         {u"shared\nid"_s, SkillPinOutcome::refused(u"sha256:1"_s, u"sha256:2"_s)},
                         {u"base"_s, SkillPinOutcome::matched(u"sha256:0"_s)}};
        return made;
    }

    QStringList calls;
};

class RecordingInstaller final : public IPluginInstaller {
public:
    // Writes into the fixture's own list, so the making of the installer and its calls end up in
    // one log, in the order they happened. The list has to outlive the installer.
    explicit RecordingInstaller(QStringList& calls) : m_calls(calls) {}
    QCoro::Task<PluginInspection> install(PluginInstallRequest request) override
    {
        m_calls.append(u"install "_s + request.name + u' ' + request.sha);
        PluginInspection inspection;
        inspection.skills = {skillOf(u"p"_s)};
        inspection.sha = request.sha;
        co_return inspection;
    }

private:
    QStringList& m_calls;
};

class SkillPackCenterTest : public ::testing::Test {
protected:
    // Builds a centre over the fixture's recorders. With `withPorts` false the factories stay
    // empty, and the centre runs without service, pin ledger and installer. The callbacks capture
    // the fixture, so the centre must not outlive the test.
    std::shared_ptr<SkillPackCenter> centre(bool withPorts)
    {
        SkillPackFactories factories;
        if (withPorts) {
            // Logs the settings the centre chose, then hands out the fixture's service in place of
            // a new one, so a test can set `head` and read `calls` from outside.
            factories.service = [this](SkillPackServiceSettings settings) {
                made.append(u"service "_s + settings.storeRoot + u' ' + settings.gitPath + u' '
                            + QString::number(settings.maxFiles) + u' ' + QString::number(settings.maxTotalBytes)
                            + u' ' + QString::number(settings.timeout));
                return service;
            };
            factories.pins = [this](QString file) {
                made.append(u"pins "_s + file);
                return pins;
            };
            factories.installer = [this](std::shared_ptr<ISkillPackService> given, PluginReaderCaps caps) {
                // Compares the pointers: the installer has to be given the very service that the
                // centre already holds.
                made.append(u"installer "_s + (given == service ? u"service"_s : u"other"_s) + u' '
                            + QString::number(caps.maxFileBytes) + u' ' + QString::number(caps.maxSkillBytes) + u' '
                            + QString::number(caps.maxSkills));
                return std::make_shared<RecordingInstaller>(made);
            };
        }
        auto built = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
            .packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
                .runner = process::CommandRunner(
                    [this](QString, QStringList arguments, double, async::CancellationToken)
                        -> QCoro::Task<process::CommandResult> {
                        // Logs the arguments without the program's name, one line for each engine
                        // command.
                        engineCalls.append(arguments.join(u' '));
                        // Held while the test keeps the engine busy.
                        while (holdEngine)
                            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                        process::CommandResult healthy;
                        // The same healthy report answers whichever command is run, the image
                        // look-up included.
                        healthy.stdout = u"{\"status\": \"healthy\"}"_s;
                        co_return healthy;
                    }),
                .clock = clock,
                .storeURL = healthFile,
            }),
            .builtInSkills = [] { return QList<Skill>{skillOf(u"quillmar-result"_s)}; },
            .factories = std::move(factories),
            .onStatus = [this](const QString& line) { statusLines.append(line); },
        });
        built->configure(base);
        return built;
    }

    // Writes the manifest straight into the folder, past the centre and its service, so packs can
    // be installed even for a centre that has none.
    void install(const SkillPackManifest& manifest) { SkillPackStore(root).save(manifest); }

    // Must stay above the paths below: members are initialised in the order they are declared, and
    // `base`, `root` and `healthFile` are built from this folder.
    QTemporaryDir folder;
    QString base = folder.filePath(u"QuillmarCompanion"_s);
    QString root = base + u"/SkillPacks"_s;
    QString healthFile = folder.filePath(u"health.json"_s);
    ManualClock clock;
    std::shared_ptr<RecordingPackService> service = std::make_shared<RecordingPackService>();
    std::shared_ptr<RecordingPins> pins = std::make_shared<RecordingPins>();
    QStringList made;
    QStringList engineCalls;
    bool holdEngine = false;
    QStringList statusLines;
};

TEST_F(SkillPackCenterTest, ImportsKeepTheStagingFlagAndTheIdsOthersTook)
{
    // Both packs are switched off, to show that a disabled pack still holds its IDs and that
    // importing it again doesn't switch it on.
    install(manifestOf(u"https://github.com/team/base"_s, false, {u"x"_s, u"y"_s}));
    install(manifestOf(u"https://github.com/team/again"_s, false, {u"own"_s}));
    const auto packs = centre(true);
    // The service and the ledger have been made by the time the centre is returned. The installer
    // is not in the log yet; it appears with the first plugin inspection below.
    EXPECT_EQ(made, (QStringList{u"service "_s + root + u" /usr/bin/git 5000 33554432 60"_s,
                                 u"pins "_s + root + u"/skill-pins.json"_s}));

    // Importing "again" a second time trims the ref to "main" and keeps the pack off. The IDs
    // reserved against it are x and y from "base" and the built-in quillmar-result, but not "own",
    // which is its own.
    const SkillPackManifest imported =
        runWithin(packs->importPack(u"https://github.com/team/again"_s, u" main\n"_s, SkillPack::SyncMode::tracked));
    EXPECT_EQ(idsOf(imported.skills), QStringList{u"fresh"_s});
    // A pack not seen before comes in switched on, with its URL trimmed. Now "own" is reserved as
    // well, because it belongs to another pack.
    const SkillPackManifest other =
        runWithin(packs->importPack(u"https://github.com/team/new \n"_s, QString(), SkillPack::SyncMode::pinned));
    Q_UNUSED(other);
    // A disabled pack's ids stay reserved; the pack's own ids are free to it.
    EXPECT_EQ(service->calls,
              (QStringList{u"import github.com-team-again url=https://github.com/team/again ref=main tracked off "
                           u"reserved=quillmar-result,x,y"_s,
                           u"import "_s + SkillPack::slug(u"https://github.com/team/new \n"_s)
                               + u" url=https://github.com/team/new ref= pinned on reserved=own,quillmar-result,x,y"_s}));

    service->calls.clear();
    packs->removePack(u"github.com-team-base"_s);
    EXPECT_EQ(service->calls, QStringList{u"remove github.com-team-base"_s});

    PluginInstallRequest request;
    request.name = u"pdf-tools"_s;
    request.sha = u"0123456789abcdef"_s;
    const PluginInspection inspection = runWithin(packs->inspectPlugin(request));
    EXPECT_EQ(idsOf(inspection.skills), QStringList{u"p"_s});
    // Skips the two entries from the making of the centre. The installer is made first, with its
    // caps, and then asked to install.
    EXPECT_EQ(made.mid(2), (QStringList{u"installer service 49152 98304 200"_s, u"install pdf-tools 0123456789abcdef"_s}));
}

TEST_F(SkillPackCenterTest, UpdateChecksAndTheNewestImportFirst)
{
    const auto packs = centre(true);
    const QString head = u"3f9c2ab7d1e04c55aa0f0e1b2c3d4e5f60718293"_s;
    struct Case {
        std::optional<QString> recorded;
        std::optional<QString> upstream;
        bool update;
    };
    // A commit may be recorded or reported in short form: 3f9c2ab against the full hash is no
    // update in either direction, while 9999999 is no prefix of it and is one. A missing record
    // counts as an update if the remote answers; a failing remote gives none, whatever is
    // recorded.
    for (const Case& given : {Case{std::nullopt, head, true}, Case{head.left(7), head, false}, Case{head, head, false},
                              Case{head, head.left(7), false}, Case{u"9999999"_s, head, true},
                              Case{head, std::nullopt, false}, Case{std::nullopt, std::nullopt, false}}) {
        service->head = given.upstream;
        EXPECT_EQ(runWithin(packs->checkForUpdate(manifestOf(u"https://h/a"_s, true, {}, given.recorded))),
                  given.update)
            << given.recorded.value_or(u"none"_s).toStdString() << " / "
            << given.upstream.value_or(u"failing"_s).toStdString();
    }

    SkillPack early;
    early.lastImportedAt = Date::fromUnixSeconds(100);
    SkillPack late;
    late.lastImportedAt = Date::fromUnixSeconds(200);
    const SkillPack never;
    // The later import comes first, and a pack without an import date comes after any that has
    // one. Two packs without a date are equal, so the answer is false both ways round, as a sort's
    // comparison has to be.
    EXPECT_TRUE(SkillPackCenter::newestImportFirst(late, early));
    EXPECT_FALSE(SkillPackCenter::newestImportFirst(early, late));
    EXPECT_TRUE(SkillPackCenter::newestImportFirst(early, never));
    EXPECT_FALSE(SkillPackCenter::newestImportFirst(never, early));
    EXPECT_FALSE(SkillPackCenter::newestImportFirst(never, never));
}

TEST_F(SkillPackCenterTest, StagingMergesPrintsTheShadowedAndAppliesPinsForATrimmedKey)
{
    // Two of the three skills share an ID with the catalogue and one doesn't. The second pack is
    // off, so its "hidden" must not turn up in the merged list.
    install(manifestOf(u"https://h/one"_s, true, {u"pdf"_s, u"shared\nid"_s, u"extra"_s}));
    install(manifestOf(u"https://h/two"_s, false, {u"hidden"_s}));
    const auto packs = centre(true);
    const QList<Skill> catalogue{skillOf(u"pdf"_s), skillOf(u"shared\nid"_s)};

    ::testing::internal::CaptureStdout();
    const QList<Skill> merged = packs->mergingPackSkills(catalogue);
    // The newline inside the ID is printed as a backslash and an n, so an ID from outside can't
    // break the message into two lines.
    EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStdout()),
              u"[SkillPacks] catalog skill wins; shadowed pack skill id(s): pdf, shared\\nid\n"_s);
    // The catalogue's skills come first in their own order; of the pack's skills just "extra" is
    // added behind them.
    EXPECT_EQ(idsOf(merged), (QStringList{u"pdf"_s, u"shared\nid"_s, u"extra"_s}));

    // A key of spaces applies no pin and keeps no plan.
    EXPECT_EQ(idsOf(packs->skillsForStaging(catalogue, u"   "_s)), idsOf(merged));
    EXPECT_EQ(idsOf(packs->skillsForStaging(catalogue, std::nullopt)), idsOf(merged));
    EXPECT_TRUE(pins->calls.isEmpty());
    EXPECT_TRUE(packs->lastStagingPlans().isEmpty());

    // With "base" as the whole catalogue nothing is shadowed, so the plan gets four skills. The
    // result has one, because the plan's list is what is staged. The key " sol-1 \n" is trimmed
    // before it becomes the plan's scope and the name it is kept under.
    EXPECT_EQ(idsOf(packs->skillsForStaging({skillOf(u"base"_s)}, u" sol-1 \n"_s)), QStringList{u"base"_s});
    EXPECT_EQ(pins->calls, QStringList{u"plan sol-1 base,pdf,shared\nid,extra"_s});
    EXPECT_EQ(packs->lastStagingPlans().keys(), QStringList{u"sol-1"_s});
    // The plan's sentences reach the status line in id order, outside text made plain there.
    EXPECT_EQ(statusLines,
              (QStringList{u"Skill \u201cpdf\u201d was updated on your phone \u2014 sol-1 now uses the new version "
                           u"(11111111 \u2192 33333333)."_s,
                           u"Skill \u201csharedid\u201d changed since sol-1 was installed and no pinned copy exists "
                           u"\u2014 not staged."_s}));
}

// Sets the pack ID and little else; without a value it stands for an automation that asks for no
// runtime pack.
Automation automationWith(std::optional<QString> packID)
{
    Automation automation;
    automation.id = u"auto-1"_s;
    automation.action.recipe.packID = std::move(packID);
    return automation;
}

TEST_F(SkillPackCenterTest, TheHealthGateRefusesOnlyAnUnhealthyPack)
{
    // The health file and the set of running checks are keyed by the image, not by the pack's ID.
    const QString docsImage = RuntimePackCatalog::docs().image;
    struct Case {
        PackHealth::Status status;
        QList<QString> notes;
        std::optional<QString> refusal;
        QStringList status_;
    };
    const QString text = u" runtime pack is unhealthy and can't process documents."_s;
    const QString open = u"Open the Solution's Settings to check the pack."_s;
    // The first note alone goes into the refusal: "OCR engine missing." is quoted and "second" is
    // not. Without notes the two fixed sentences remain. A degraded pack runs and puts its note on
    // the status line, or stays silent if it has none; healthy and unknown packs run in silence.
    for (const Case& given :
         {Case{PackHealth::Status::unhealthy, {}, u"The quillmar.docs"_s + text + u' ' + open, {}},
          Case{PackHealth::Status::unhealthy, {u"OCR engine missing."_s, u"second"_s},
               u"The quillmar.docs"_s + text + u" OCR engine missing. "_s + open, {}},
          Case{PackHealth::Status::degraded, {u"tables slow"_s}, std::nullopt, {u"quillmar.docs pack degraded: tables slow"_s}},
          Case{PackHealth::Status::degraded, {}, std::nullopt, {}},
          Case{PackHealth::Status::healthy, {u"fine"_s}, std::nullopt, {}},
          Case{PackHealth::Status::unknown, {u"pack image predates health checks"_s}, std::nullopt, {}}}) {
        PackHealthRecord record;
        record.health.status = given.status;
        record.health.notes = given.notes;
        // Long past its day: the gate applies no validity rule.
        record.checkedAt = clock.now().addingSeconds(-10 * 86'400);
        QFile::remove(healthFile);
        QFile file(healthFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodeJson(QMap<QString, PackHealthRecord>{{docsImage, record}}, DateForm::platformDefault));
        file.close();
        statusLines.clear();
        // A new centre for each row, made after the file was written, so no verdict remembered
        // from the row before can answer for this one.
        const auto packs = centre(false);
        // An engine is given although no check is expected: the empty call log below then shows
        // that the gate chose not to ask, not that it had nothing to ask.
        packs->setPackHealthEngine(u"/usr/bin/podman"_s);
        std::optional<QString> refused;
        try {
            runWithin(packs->requireHealthyPack(automationWith(RuntimePackCatalog::docs().id)));
        } catch (const automationkit::AutomationEngineError& error) {
            // Checked inside the handler, and `refused` stays empty when nothing is thrown, so a
            // missing refusal shows up as a difference in the comparison below.
            EXPECT_EQ(error.code(), automationkit::AutomationEngineErrorCode::invalid);
            refused = error.message();
        }
        EXPECT_EQ(refused, given.refusal);
        EXPECT_EQ(statusLines, given.status_);
    }
    EXPECT_TRUE(engineCalls.isEmpty());

    // No pack, an unknown one and the agent's own image pass without a look-up or a check.
    QFile::remove(healthFile);
    const auto packs = centre(false);
    packs->setPackHealthEngine(u"/usr/bin/podman"_s);
    for (const std::optional<QString>& pack :
         {std::optional<QString>(), std::optional(u"nobody.pack"_s), std::optional(RuntimePackCatalog::general().id)})
        runWithin(packs->requireHealthyPack(automationWith(pack)));
    // Lets queued work run first, so a background check started by mistake would get the chance to
    // show in the log.
    QCoreApplication::processEvents();
    EXPECT_TRUE(engineCalls.isEmpty());

    // A pack with no verdict runs while one background check finds one; runs asked for while
    // that check is under way start no second one.
    holdEngine = true;
    // The three runs return while the engine is still held, so the gate doesn't wait for the
    // verdict it asked for.
    for (int run = 0; run < 3; ++run)
        runWithin(packs->requireHealthyPack(automationWith(RuntimePackCatalog::docs().id)));
    // Three runs leave a single entry, and it is this entry that keeps the later runs from
    // starting a check of their own.
    EXPECT_EQ(packs->packHealthInFlight(), QSet<QString>{docsImage});
    holdEngine = false;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return packs->packHealth()->memo().contains(docsImage); }));
    // Waited for separately, since the verdict may be remembered a moment before the check is
    // taken off the set.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return packs->packHealthInFlight().isEmpty(); }));
    // One check takes two engine commands, so two calls in total mean one check; three checks
    // would have made six.
    EXPECT_EQ(engineCalls.size(), 2);
    EXPECT_EQ(engineCalls.first(), u"image inspect "_s + docsImage);
}

TEST_F(SkillPackCenterTest, WithoutAServiceNothingInstallsButTheFolderIsListedAndSwitched)
{
    // Installed with b before a, so the order "h-a", "h-b" expected below can't come from the
    // order of writing.
    install(manifestOf(u"https://h/b"_s, true, {u"b1"_s}));
    install(manifestOf(u"https://h/a"_s, true, {u"a1"_s}));
    // A damaged manifest, the pin ledger, a hidden folder and a linked one are no packs.
    ASSERT_TRUE(QDir().mkpath(root + u"/h-damaged"_s));
    QFile damaged(root + u"/h-damaged/manifest.json"_s);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Valid JSON, but the pack has no more than its ID and URL, which is not enough for a manifest
    // to be read.
    damaged.write(R"({"pack": {"id": "h-damaged", "url": "https://h/damaged"}, "skills": []})");
    damaged.close();
    QFile ledger(root + u"/skill-pins.json"_s);
    ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
    ledger.write("{}");
    ledger.close();
    ASSERT_TRUE(QDir().mkpath(root + u"/.hidden"_s));
    // A good manifest in both this folder and the linked one, so they can be passed over for being
    // hidden or a link and not for their content.
    ASSERT_TRUE(QFile::copy(root + u"/h-a/manifest.json"_s, root + u"/.hidden/manifest.json"_s));
    ASSERT_TRUE(QFile::link(root + u"/h-a"_s, root + u"/h-linked"_s));

    const auto packs = centre(false);
    EXPECT_FALSE(packs->hasService());
    // Asks the centre again at each call, so the same helper shows the folder before and after a
    // change.
    const auto ids = [&] {
        QStringList shown;
        for (const SkillPackManifest& manifest : packs->installedManifests())
            shown.append(manifest.pack.id + (manifest.pack.enabled ? u""_s : u" off"_s));
        return shown;
    };
    EXPECT_EQ(ids(), (QStringList{u"h-a"_s, u"h-b"_s}));

    const QString manifestFile = root + u"/h-b/manifest.json"_s;
    EXPECT_FALSE(packs->setEnabled(false, u"h-b"_s).pack.enabled);
    EXPECT_EQ(ids(), (QStringList{u"h-a"_s, u"h-b off"_s}));
    const QDateTime written = QFileInfo(manifestFile).lastModified();
    {
        QFile touched(manifestFile);
        ASSERT_TRUE(touched.open(QIODevice::ReadOnly));
        // Puts the file's time back by a minute, so that even a rewrite in the same second would
        // be seen.
        ASSERT_TRUE(touched.setFileTime(written.addSecs(-60), QFileDevice::FileModificationTime));
    }
    // Asking for the state the pack is already in returns the manifest but leaves the file
    // unwritten, so its time stays where it was put.
    EXPECT_FALSE(packs->setEnabled(false, u"h-b"_s).pack.enabled);
    EXPECT_EQ(QFileInfo(manifestFile).lastModified(), written.addSecs(-60));
    // No folder of that name, a name that climbs out of the folder, and a manifest that can't be
    // read: each one throws instead of creating or changing a pack.
    for (const QString& id : {u"h-missing"_s, u"../h-a"_s, u"h-damaged"_s})
        EXPECT_THROW((void)packs->setEnabled(true, id), std::exception) << id.toStdString();

    // Returns the error's text, or "allowed" if nothing was thrown, so a missing refusal shows as
    // a plain difference of texts. An exception of another type passes through and fails the test.
    const auto refusedWith = [](auto run) -> QString {
        try {
            run();
        } catch (const SkillPackError& error) {
            EXPECT_EQ(error.code(), SkillPackErrorCode::gitFailed);
            return error.text();
        }
        return u"allowed"_s;
    };
    EXPECT_EQ(refusedWith([&] { runWithin(packs->importPack(u"https://h/c"_s, QString(), SkillPack::SyncMode::tracked)); }),
              u"skill packs are unavailable on this computer"_s);
    EXPECT_EQ(refusedWith([&] { runWithin(packs->inspectPlugin(PluginInstallRequest{})); }),
              u"skill packs are unavailable on this computer"_s);
    // The same missing commit counted as an update when a remote answered; without a service there
    // is nothing to compare with, and the answer is false, not an error.
    EXPECT_FALSE(runWithin(packs->checkForUpdate(manifestOf(u"https://h/a"_s, true, {}))));
    // Does nothing here, without an error: the pack is still listed on the next line.
    packs->removePack(u"h-a"_s);
    EXPECT_EQ(ids(), (QStringList{u"h-a"_s, u"h-b off"_s}));
    const QList<Skill> catalogue{skillOf(u"a1"_s)};
    // The catalogue's "a1" hides the one from h-a, and h-b is off, so no pack skill is added.
    EXPECT_EQ(idsOf(packs->mergingPackSkills(catalogue)), QStringList{u"a1"_s});
    // A usable key, but no ledger to plan with: the merged list is staged as it is and no plan is
    // kept.
    EXPECT_EQ(idsOf(packs->skillsForStaging(catalogue, u"sol"_s)), QStringList{u"a1"_s});
    EXPECT_TRUE(packs->lastStagingPlans().isEmpty());
    EXPECT_TRUE(made.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
