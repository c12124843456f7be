// The policy file over a started runtime: "~/.quillmar/policy.md" in the test's own home,
// loaded at start-up, watched by the start-up's loop on the manual clock, written back after
// the panel's edits, refused when others may change it; and the AGENTS.md rules of prepared
// worker folders, whose journals a recording fake opens or refuses.

#include "EventWait.h"
#include "StartupFixture.h"
#include "support/RecordingWorkerJournal.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Approvals/PolicyFileSource.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/PolicySerializer.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using policy::AgentsPolicyLoader;

// Opens every folder's journal but those refused; records whom it opened for.
std::shared_ptr<RecordingWorkerJournal> keptJournals()
{
    // The caller keeps the pointer, so a test can add refused folders and read the recorded
    // contexts while a runtime is using the same object.
    auto journals = std::make_shared<RecordingWorkerJournal>();
    journals->opening = RecordingWorkerJournal::Opening::kept;
    return journals;
}

// Rule lists are compared by label, in order and with their count. Ids and verdicts do not enter
// the comparison, so a test that cares about a verdict has to check it apart.
QStringList labels(const QList<PolicyRule>& rules)
{
    QStringList out;
    for (const PolicyRule& rule : rules)
        out.append(rule.label);
    return out;
}

// Asked of the engine, so a change to the built-in rules needs no change in the expected lists
// here.
QStringList builtInLabels()
{
    return labels(policy::PolicyEngine::defaultRules());
}

// Expected labels come from the loader's own parser. Comparisons with them show which rules were
// taken and in what order, not whether a line was parsed rightly.
QStringList fileLabels(const QString& text)
{
    return labels(AgentsPolicyLoader::parsePolicyFile(text));
}

QString policyHeader()
{
    return u"## Quillmar Policy\n"_s;
}

// lstat does not follow a link, so for a linked path this is the mode of the link itself. The
// result also holds the file type bits, which callers mask off with 07777. After a failed call the
// zeroed struct gives 0.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode;
}

// A failed assertion here returns from this helper only; the calling test runs on. An existing
// file is truncated in place, so it keeps its mode until a caller changes it.
void writeText(const QString& path, const QString& text)
{
    // Missing folders get whatever permissions the process's umask leaves, so a test that needs
    // private folders makes them beforehand or tightens them afterwards.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.toUtf8());
}

// The file's modification date set to a second of the test's choosing (through a link): two
// writes in one clock tick of the file system would otherwise share their date.
void setModified(const QString& path, qint64 seconds)
{
    // The first entry is the access time, the second the modification time; both get the same
    // whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Each test writes a policy file or leaves it out, calls start(), and then drives the watch with
// tick(). Between two starts in one test the hub is reset first, while the defaults and the
// recorded journals carry over.
class PolicyFileTest : public ::testing::Test, protected StartupFixture {
protected:
    // The home folder is shared by the tests, so leftovers of a run that never reached its
    // TearDown are cleared here too.
    void SetUp() override { clearPolicyFolder(); }
    void TearDown() override
    {
        // The runtime goes first: its status connection appends to statuses, which is declared
        // after hub and would be destroyed before it. It also leaves no watch running over the
        // folder being removed.
        hub.reset();
        clearPolicyFolder();
    }

    static QString policyFolder() { return QDir::homePath() + u"/.quillmar"_s; }
    static QString policyFile() { return policyFolder() + u"/policy.md"_s; }

    // Folders made read-only by a test are opened again first.
    static void clearPolicyFolder()
    {
        // exists() follows links and is false for a link whose target is gone, so the link is
        // asked about separately; otherwise it would stay and get in the way of the next mkdir.
        if (!QFileInfo::exists(policyFolder()) && !QFileInfo(policyFolder()).isSymLink())
            return;
        ::chmod(QFile::encodeName(policyFolder()).constData(), 0700);
        // The path may also hold a plain file, which the failing save test puts there when run as
        // root. That, like a dangling link, is removed as a file.
        if (QFileInfo(policyFolder()).isDir())
            QDir(policyFolder()).removeRecursively();
        else
            QFile::remove(policyFolder());
        // Holds the target of the linked policy file.
        QDir(QDir::homePath() + u"/dotfiles"_s).removeRecursively();
    }

    // The policy file (its folder 0700) with the text, mode 0600 and the given date.
    void writePolicy(const QString& text, qint64 modified = 1'700'000'000)
    {
        // The folder is made before writeText, whose mkpath would give it umask permissions; a
        // folder open to others gets the file ignored. An existing folder keeps its mode.
        if (!QFileInfo(policyFolder()).isDir()) {
            ASSERT_EQ(::mkdir(QFile::encodeName(policyFolder()).constData(), 0700), 0);
        }
        writeText(policyFile(), text);
        ::chmod(QFile::encodeName(policyFile()).constData(), 0600);
        // The date comes last, because writing the text would move it again; chmod leaves it
        // alone. An edit the watch should notice passes a date other than the one before, for
        // example 1'700'000'100 after the default.
        setModified(policyFile(), modified);
    }

    // The runtime with the real owners of step 28 and of the upkeep loops, started.
    void start()
    {
        // Has to be set before composeStartup() for the environment to be changed in time. The
        // journal is handed over as a shared pointer, so the test and the runtime see the same
        // refusals and records.
        adjustEnvironment = [this](Environment& environment) {
            environment.startup.owners.approvals = nullptr;
            environment.startup.owners.upkeep = nullptr;
            environment.workerJournal = journals;
        };
        // The assignment would destroy an earlier runtime only after the new one is composed.
        // Tests that start repeatedly therefore reset hub themselves, so that two runtimes never
        // share the policy file.
        hub = composeStartup();
        // Connected before the start, or the messages of the start-up load would be missed. A
        // cleared message is an empty optional and is skipped. With the status service as context,
        // the connection ends when that service does.
        QObject::connect(&hub->status(), &StatusService::statusMessageChanged, &hub->status(), [this] {
            if (const std::optional<QString>& message = hub->status().statusMessage())
                statuses.append(*message);
        });
        // A failure returns from start() only, so the test body still runs on after it.
        ASSERT_TRUE(startAndSettle(*hub));
    }

    // Valid only between start() and hub.reset(), since hub is dereferenced without a check; the
    // same holds for the two accessors below.
    ApprovalService& approvals() const { return hub->approvals(); }
    QStringList ruleLabels() const { return labels(approvals().policy().rules()); }
    std::uint64_t version() const { return approvals().policy().version(); }

    // One period of the watch on the manual clock, and the event loop run past its pass.
    void tick()
    {
        // Four seconds is one whole period: the edit test sees no reload after three and gets it
        // with the fourth.
        clock.advance(std::chrono::seconds(4));
        // Advancing the manual clock only makes the pass due. The pass itself needs real event
        // loop time, hence the short wait.
        QTest::qWait(40);
    }

    // A worker folder under the test's own, with the AGENTS.md text.
    QString workerFolder(const QString& name, const QString& agents)
    {
        const QString path = folder.filePath(u"workers/"_s + name);
        writeText(path + u"/AGENTS.md"_s, agents);
        return path;
    }

    void prepare(const QString& name, const QString& folderPath)
    {
        // Callers check rules, version and statuses straight after this call, so the preparation
        // is run here and not left pending.
        quillmar::tests::runWithin(approvals().prepareWorkerFolder(makeWorker(name), folderPath));
    }

    // Declared before hub and so destroyed after it. Refusals added after start() still count,
    // because the runtime holds this same object.
    std::shared_ptr<RecordingWorkerJournal> journals = keptJournals();
    std::unique_ptr<CompanionRuntime> hub;
    // Messages in the order they came, across all starts of a test. Cases that check for absence
    // or for an exact list clear it before they start.
    QStringList statuses;
};

TEST_F(PolicyFileTest, aFirstStartWritesTheConservativeTemplatePrivatelyAndLoadsIt)
{
    // Proves the starting point: with no file there is no date, so the file checked below was
    // written by this start.
    EXPECT_EQ(globalPolicyModificationDate(), std::nullopt);
    RuntimeLogCapture log;
    start();

    EXPECT_EQ(modeOf(policyFolder()) & 07777, 0700u);
    EXPECT_EQ(modeOf(policyFile()) & 07777, 0600u);
    QFile file(policyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), policy::PolicyTemplates::conservative.toString());

    const QStringList templateRules = fileLabels(policy::PolicyTemplates::conservative.toString());
    // With no template rules, the comparison below would hold even if the file had not been loaded
    // at all.
    ASSERT_FALSE(templateRules.isEmpty());
    // The start-up load: the file's rules, then the built-in ones.
    EXPECT_EQ(ruleLabels(), templateRules + builtInLabels());
    EXPECT_TRUE(statuses.contains(u"Loaded "_s + QString::number(templateRules.size())
                                  + u" rule(s) from ~/.quillmar/policy.md"_s))
        << statuses.join(u'\n').toStdString();
    // With the built-in rules alone the version is 1, as the unreadable files show; the load
    // raises it once, to 2.
    EXPECT_EQ(version(), 2u);
    EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), 2);
    // Two empty optionals compare equal, so the line after this one also demands that there is a
    // date.
    EXPECT_EQ(approvals().globalPolicyMTime(), globalPolicyModificationDate());
    EXPECT_TRUE(approvals().globalPolicyMTime().has_value());
    EXPECT_TRUE(log.lines.filter(u"step 28"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
}

TEST_F(PolicyFileTest, theStoredVersionIsRestoredFromTwoOnAndRaisedByTheLoad)
{
    struct Case {
        std::optional<QString> stored;
        std::uint64_t afterLoad;
    };
    // A missing value, one that is no number, and 1 all count as a fresh start: version 1, raised
    // to 2 by the load. A stored 7 is taken up and raised to 8.
    const QList<Case> cases{
        {std::nullopt, 2},
        {u"seven"_s, 2},
        {u"1"_s, 2},
        {u"7"_s, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(u"(none)"_s).toStdString());
        clearPolicyFolder();
        // The defaults outlive each runtime. Rules stored by the previous case could make the load
        // look like no change, and the version would then stay where it was.
        defaults->remove(ApprovalService::kPolicyVersionKey.toString());
        defaults->remove(ApprovalService::kPolicyRulesKey.toString());
        if (c.stored)
            defaults->setString(ApprovalService::kPolicyVersionKey.toString(), *c.stored);
        statuses.clear();
        start();
        EXPECT_EQ(version(), c.afterLoad);
        EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), qint64(c.afterLoad));
        hub.reset();
        // Lets the event loop finish what the destroyed runtime may have left queued before the
        // next case begins.
        QTest::qWait(20);
    }
}

TEST_F(PolicyFileTest, theVersionMovesOnlyWhenTheRulesChangeAcrossStarts)
{
    const QString text = policyHeader() + u"- never: /\\bsudo\\b/\n- ask: deploy\n"_s;
    writePolicy(text);
    QList<std::uint64_t> versions;
    // Only the first start moves the version, from 1 to 2. The other two find the rules they
    // already knew, so loading alone does not raise it.
    for (int run = 0; run < 3; ++run) {
        start();
        versions.append(version());
        hub.reset();
        QTest::qWait(20);
    }
    EXPECT_EQ(versions, (QList<std::uint64_t>{2, 2, 2}));

    // A changed file moves it once, and it stays there while the file stays so.
    writePolicy(text + u"- auto-approve: test\n"_s, 1'700'000'300);
    start();
    EXPECT_EQ(version(), 3u);
    hub.reset();
    QTest::qWait(20);
    start();
    EXPECT_EQ(version(), 3u);
    EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), 3);
}

TEST_F(PolicyFileTest, anEditIsReloadedAfterOnePeriodAheadOfItAgentsRulesStay)
{
    writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n- auto-approve: test\n"_s);
    start();
    const QString agentsText = u"## Quillmar Policy\n- never: /curl/\n"_s;
    // Picked up before the file is edited, so the reload has an AGENTS.md rule it must neither
    // drop nor move behind the file's rules.
    prepare(u"Alder"_s, workerFolder(u"alder"_s, agentsText));
    const QStringList agentsRules = labels(AgentsPolicyLoader::parseAgents(agentsText));
    ASSERT_EQ(agentsRules.size(), 1);
    // Read after the worker folder was prepared, so the pick-up's own effect on the version is not
    // counted as part of the reload.
    const std::uint64_t before = version();

    RuntimeLogCapture log;
    const QString edited = policyHeader() + u"- auto-approve: test\n- ask: deploy\n- auto-approve: /^make /\n"_s;
    writePolicy(edited, 1'700'000'100);
    clock.advance(std::chrono::seconds(3));
    QTest::qWait(40);
    EXPECT_EQ(version(), before) << "not before the period is over";
    // The fourth second completes the period begun above. The wait polls for the new version, with
    // a generous limit for slow machines, and does not rely on a fixed pause.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return version() == before + 1; }, 60000));

    // The file reload: AGENTS.md rules, then the file's, then the built-in ones.
    EXPECT_EQ(ruleLabels(), agentsRules + fileLabels(edited) + builtInLabels());
    // Three counts the rules of the file alone, without the AGENTS.md rule and the built-in ones.
    EXPECT_EQ(statuses.last(), u"Reloaded 3 rule(s) from policy.md"_s);
    EXPECT_EQ(approvals().globalPolicyMTime(), Date::fromUnixSeconds(1'700'000'100));
    EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), qint64(version()));
    // The approving rule the reload brought is named; the one it kept is not.
    const QStringList warnings = log.lines.filter(u"approving rule"_s);
    // The edited file has two approving rules, but "auto-approve: test" was in the earlier text,
    // so only the one for make is reported.
    EXPECT_EQ(warnings, QStringList{u"warning policy file: the reload added an approving rule: policy.md: "
                                    u"auto-approve: /^make /"_s});

    // A file that now gives no rules still replaces the file's rules.
    writePolicy(policyHeader(), 1'700'000'200);
    tick();
    EXPECT_EQ(ruleLabels(), agentsRules + builtInLabels());
    EXPECT_EQ(statuses.last(), u"Reloaded 0 rule(s) from policy.md"_s);
}

TEST_F(PolicyFileTest, aDeletedFileKeepsTheRulesAndOneRestoredWithANewDateIsReloaded)
{
    const QString text = policyHeader() + u"- never: /\\bsudo\\b/\n"_s;
    writePolicy(text);
    start();
    const QStringList loaded = ruleLabels();
    const std::uint64_t before = version();

    // Two passes go by without a file: neither the first that misses it nor a later one may empty
    // the rules or move the version.
    QFile::remove(policyFile());
    tick();
    tick();
    EXPECT_EQ(ruleLabels(), loaded);
    EXPECT_EQ(version(), before);

    const QString restored = text + u"- ask: push\n"_s;
    writePolicy(restored, 1'700'000'500);
    tick();
    // One step in all: the deletion added nothing, and the restored file, with its extra rule and
    // later date, added one.
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(ruleLabels(), fileLabels(restored) + builtInLabels());
}

TEST_F(PolicyFileTest, unreadableFilesGiveNoRulesAndNoStatus)
{
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const QList<Case> cases{
        {"a folder in its place", [] {
             // No file to read, and none is written over it.
             ASSERT_EQ(::mkdir(QFile::encodeName(policyFolder()).constData(), 0700), 0);
             // A folder named policy.md: the path exists but cannot be read as a file.
             ASSERT_TRUE(QDir().mkpath(policyFile()));
         }},
        {"not UTF-8", [this] {
             writePolicy(policyHeader());
             QFile file(policyFile());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // The bytes 0xff and 0xfe never occur in valid UTF-8. The header around them is
             // sound, so a reader that merely replaced bad bytes would still find a rule.
             // Truncating keeps the private mode that writePolicy set.
             file.write("## Quillmar Policy\n- never: /\xff\xfe/\n");
         }},
        {"unreadable", [this] {
             // Mode 0200 lets the owner write but not read.
             writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
             ::chmod(QFile::encodeName(policyFile()).constData(), 0200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() == 0 && std::string_view(c.name) == "unreadable")
            continue; // root reads any file
        clearPolicyFolder();
        c.make();
        statuses.clear();
        start();
        EXPECT_EQ(ruleLabels(), builtInLabels());
        // No load took place, so the version stays at its first value, unlike the 2 that a loaded
        // file gives.
        EXPECT_EQ(version(), 1u);
        EXPECT_TRUE(statuses.filter(u"policy.md"_s).isEmpty()) << statuses.join(u'\n').toStdString();
        hub.reset();
        QTest::qWait(20);
    }
}

TEST_F(PolicyFileTest, aPanelEditDropsEveryGrantRewritesTheFileAndIsNotReadBack)
{
    writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
    start();
    // The grant carries just an id and a worker, which is enough here, as the test asks only
    // whether the store is empty afterwards.
    approvals().editGrantStore([](policy::ApprovalGrantStore& store) {
        policy::ApprovalGrant grant;
        grant.id = QUuid::createUuid();
        grant.workerID = WorkerID::random();
        store.grants.insert(grant.id, grant);
    });
    const QString agentsText = u"## Quillmar Policy\n- never: /curl/\n"_s;
    prepare(u"Alder"_s, workerFolder(u"alder"_s, agentsText));

    // The panel's list: one AGENTS.md rule kept, the file's rules edited.
    QList<PolicyRule> panel = AgentsPolicyLoader::parsePolicyFile(policyHeader() + u"- ask: push\n- never: deploy\n"_s);
    // The list is now the curl rule from AGENTS.md, then "ask: push" and "never: deploy". The sudo
    // rule from the file is left out, so it must be gone after the edit.
    panel.prepend(AgentsPolicyLoader::parseAgents(agentsText).first());
    approvals().replacePolicyRules(panel);

    EXPECT_TRUE(approvals().grantStore().grants.isEmpty());
    // The panel: its list, then the missing built-in rules.
    EXPECT_EQ(ruleLabels(), labels(panel) + builtInLabels());
    QFile file(policyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // mid(1) skips the AGENTS.md rule: it belongs to the worker's folder and stays in force, but
    // is not copied into the policy file.
    EXPECT_EQ(written, policy::PolicySerializer::serialize(panel.mid(1)));
    EXPECT_EQ(fileLabels(written), labels(panel.mid(1)));
    // The date of the app's own write is taken over at once; this is how the watch can tell that
    // write from an edit by the user.
    EXPECT_EQ(approvals().globalPolicyMTime(), globalPolicyModificationDate());
    EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), qint64(version()));

    // The app's own write is not read back; the user's next edit is, once.
    const std::uint64_t afterPanel = version();
    tick();
    writePolicy(written + u"- ask: test\n"_s, 1'700'000'900);
    tick();
    // Two passes but one step: the first found nothing new, the second found the added line.
    EXPECT_EQ(version(), afterPanel + 1);
}

TEST_F(PolicyFileTest, aRuleTheUserSavedReadsBackWithItsNameAndWarnsOfNothing)
{
    writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
    start();
    // As the panel makes it: an id of its own and the name typed in the editor.
    PolicyRule made;
    made.id = QUuid::createUuid();
    // The "policy.md: " prefix is part of the label in memory only. The file holds "# label: Make
    // builds", and reading it puts the prefix back.
    made.label = u"policy.md: Make builds"_s;
    made.matcher.commandRegex = u"^make "_s;
    made.verdict = PolicyVerdict::autoApprove;
    made.isEnabled = true;
    QList<PolicyRule> panel = approvals().policy().rules();
    // Position 1 is right behind the sudo rule and ahead of the built-in ones, which rules()
    // returns too.
    panel.insert(1, made);
    approvals().replacePolicyRules(panel);

    // Started after the panel's edit, so only lines logged by the passes below are counted.
    RuntimeLogCapture log;
    QFile file(policyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    file.close();
    // The leading line break ties the label to the start of a line, and the whole string shows
    // that it stands directly above its rule.
    EXPECT_TRUE(written.contains(u"\n# label: Make builds\n- auto-approve: /^make /\n"_s)) << written.toStdString();
    tick();
    writePolicy(written + u"- auto-approve: /^ls /\n"_s, 1'700'000'900);
    tick();
    // The user's own rule keeps its name and is not taken for one the reload brought.
    EXPECT_TRUE(ruleLabels().contains(u"policy.md: Make builds"_s));
    // The added line for ls makes the reload happen; the make rule is read again in the same pass
    // without a warning, as it was already in force.
    EXPECT_EQ(log.lines.filter(u"approving rule"_s),
              QStringList{u"warning policy file: the reload added an approving rule: policy.md: auto-approve: /^ls /"_s});
}

TEST_F(PolicyFileTest, aSaveThatFailsSaysSoAndKeepsTheRulesAndTheDate)
{
    writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
    start();
    // The date of the file as loaded. A failed save must leave it alone, since the file never got
    // the new text.
    const std::optional<Date> seen = approvals().globalPolicyMTime();
    if (::geteuid() == 0) {
        // Root writes into any folder: a file stands where the folder should be.
        QDir(policyFolder()).removeRecursively();
        // With a plain file in the folder's place, no path below it can be opened or created, even
        // by root.
        writeText(policyFolder(), u"not a folder"_s);
    } else {
        // Mode 0500 still allows reading and entering the folder, but no entry can be created,
        // renamed or removed in it. The policy file's own mode stays 0600.
        ASSERT_EQ(::chmod(QFile::encodeName(policyFolder()).constData(), 0500), 0);
    }
    const QList<PolicyRule> panel = AgentsPolicyLoader::parsePolicyFile(policyHeader() + u"- ask: push\n"_s);
    approvals().replacePolicyRules(panel);

    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(u"Couldn't save policy.md: "_s)) << statuses.last().toStdString();
    // Something must follow the fixed text, so that the user is also told a reason.
    EXPECT_GT(statuses.last().size(), qsizetype(u"Couldn't save policy.md: "_s.size()));
    // The panel's rules apply in the running app even though they did not reach the disk.
    EXPECT_EQ(ruleLabels(), labels(panel) + builtInLabels());
    EXPECT_EQ(approvals().globalPolicyMTime(), seen);
}

TEST_F(PolicyFileTest, aFileOthersCanChangeIsIgnoredAtStartAndOnReload)
{
    // An approving rule, so a file taken by mistake would show up in the labels.
    const QString text = policyHeader() + u"- auto-approve: /^make /\n"_s;
    const QString ignored = u"Ignored ~/.quillmar/policy.md: it can be changed by other users."_s;
    struct Case {
        const char* name;
        std::function<void()> loosen;
    };
    // In the second case the file itself is still 0600, but whoever can write to the folder can
    // put another file in its place, so the folder's mode counts as well.
    QList<Case> cases{
        {"file 0666", [] { ::chmod(QFile::encodeName(policyFile()).constData(), 0666); }},
        {"folder 0777", [] { ::chmod(QFile::encodeName(policyFolder()).constData(), 0777); }},
    };
    // Giving a file to another user takes root, so this case is added only then. Its modes stay
    // private, which leaves the owner as the one reason to refuse it.
    if (::geteuid() == 0) {
        cases.append({"file owned by nobody", [] {
                          const struct passwd* nobody = ::getpwnam("nobody");
                          ASSERT_NE(nobody, nullptr);
                          ASSERT_EQ(::chown(QFile::encodeName(policyFile()).constData(), nobody->pw_uid,
                                            nobody->pw_gid), 0);
                      }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearPolicyFolder();
        writePolicy(text);
        c.loosen();
        statuses.clear();
        start();
        EXPECT_EQ(ruleLabels(), builtInLabels());
        // The exact list also rules out a "Loaded" message beside the refusal.
        EXPECT_EQ(statuses.filter(u"policy.md"_s), QStringList{ignored});
        hub.reset();
        QTest::qWait(20);
    }

    // On reload: the rules stay as they were; once mended (its date unchanged) the file is read.
    clearPolicyFolder();
    writePolicy(policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
    statuses.clear();
    start();
    const QStringList loaded = ruleLabels();
    // writePolicy sets 0600 before the line below loosens it again. The watch cannot see the state
    // in between, because the manual clock moves only in tick().
    writePolicy(text, 1'700'001'000);
    ::chmod(QFile::encodeName(policyFile()).constData(), 0666);
    tick();
    EXPECT_EQ(ruleLabels(), loaded);
    EXPECT_EQ(statuses.last(), ignored);
    tick();
    // The second pass met the same refused file and stayed silent.
    EXPECT_EQ(statuses.filter(ignored).size(), 1) << "said once";
    ::chmod(QFile::encodeName(policyFile()).constData(), 0600);
    // chmod does not touch the modification date. Had the refused pass noted 1'700'001'000 as
    // seen, the mended file would look unchanged and never be read.
    tick();
    EXPECT_EQ(ruleLabels(), fileLabels(text) + builtInLabels());
}

TEST_F(PolicyFileTest, aLinkedPolicyFileStaysALinkAndItsTargetTakesTheSave)
{
    // writeText makes both folders with umask permissions; the lines below close them and the
    // file, since a file that others can change is ignored.
    const QString target = QDir::homePath() + u"/dotfiles/quillmar/policy.md"_s;
    writeText(target, policyHeader() + u"- never: /\\bsudo\\b/\n"_s);
    ::chmod(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), 0700);
    ::chmod(QFile::encodeName(QDir::homePath() + u"/dotfiles"_s).constData(), 0700);
    ::chmod(QFile::encodeName(target).constData(), 0600);
    ASSERT_EQ(::mkdir(QFile::encodeName(policyFolder()).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(target, policyFile()));
    start();
    EXPECT_EQ(ruleLabels(), fileLabels(policyHeader() + u"- never: /\\bsudo\\b/\n"_s) + builtInLabels());

    const QList<PolicyRule> panel = AgentsPolicyLoader::parsePolicyFile(policyHeader() + u"- ask: push\n"_s);
    approvals().replacePolicyRules(panel);
    // A save that moved a new file over the path would leave a plain file here and the old text in
    // the target.
    EXPECT_TRUE(QFileInfo(policyFile()).isSymLink());
    EXPECT_EQ(QFileInfo(policyFile()).symLinkTarget(), target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), policy::PolicySerializer::serialize(panel));
    // The target keeps its private mode after the save, so the next load does not refuse it.
    EXPECT_EQ(modeOf(target) & 07777, 0600u);
    EXPECT_EQ(approvals().globalPolicyMTime(), globalPolicyModificationDate());
}

TEST_F(PolicyFileTest, workerFoldersPutTheirAgentsRulesFirstOnlyWhenTheirJournalOpens)
{
    const QString fileText = policyHeader() + u"- never: /\\bsudo\\b/\n"_s;
    writePolicy(fileText);
    start();
    const QString firstText = u"## Quillmar Policy\n- never: /curl/\n- ask: /wget/\n"_s;
    // Another heading and another wording: the loader takes "# Supervision" and "require
    // approval:" as well.
    const QString secondText = u"# Supervision\n- require approval: /docker/\n"_s;
    const QString closedText = u"## Quillmar Policy\n- never: /ssh/\n"_s;
    const QString closed = workerFolder(u"closed"_s, closedText);
    // Added after the start, yet it takes effect because the runtime uses this same journal
    // object.
    journals->refusedFolders.insert(closed);

    const std::uint64_t before = version();
    prepare(u"Closed"_s, closed);
    EXPECT_EQ(version(), before);
    // A refused opening leaves no context behind, so the count of 2 below is Alder and Birch
    // alone.
    EXPECT_TRUE(journals->contexts.isEmpty());
    EXPECT_TRUE(statuses.filter(u"AGENTS.md"_s).isEmpty());

    prepare(u"Alder"_s, workerFolder(u"alder"_s, firstText));
    EXPECT_EQ(statuses.last(), u"Picked up 2 policy rule(s) from AGENTS.md"_s);
    prepare(u"Birch"_s, workerFolder(u"birch"_s, secondText));
    EXPECT_EQ(statuses.last(), u"Picked up 1 policy rule(s) from AGENTS.md"_s);
    // The pick-up: the newest AGENTS.md rules, the earlier ones, the file's, the built-in ones.
    EXPECT_EQ(ruleLabels(), labels(AgentsPolicyLoader::parseAgents(secondText))
                                + labels(AgentsPolicyLoader::parseAgents(firstText)) + fileLabels(fileText)
                                + builtInLabels());
    EXPECT_EQ(journals->contexts.size(), 2);
    EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0), qint64(version()));

    // A folder whose AGENTS.md gives no rules changes nothing.
    const std::uint64_t settled = version();
    // The line would be a rule under a policy heading; under "# Notes" it is plain text.
    prepare(u"Cedar"_s, workerFolder(u"cedar"_s, u"# Notes\n- never: /x/\n"_s));
    EXPECT_EQ(version(), settled);
}

TEST_F(PolicyFileTest, aTrialOfACommandIgnoresWorkerRulesAndNamesTheRuleThatFits)
{
    // A header without rules, so no rule from the file can decide the trials below.
    writePolicy(policyHeader());
    start();
    PolicyRule workerRule;
    workerRule.id = QUuid::createUuid();
    workerRule.label = u"Alder never pushes"_s;
    // Tied to one worker and placed first: if a trial took worker rules into account, the push
    // would be rejected instead of asked about.
    workerRule.matcher.workerID = WorkerID::random();
    workerRule.matcher.actionKind = u"push"_s;
    workerRule.verdict = PolicyVerdict::autoReject;
    PolicyRule pushes;
    pushes.id = QUuid::createUuid();
    pushes.label = u"Pushes ask"_s;
    pushes.matcher.actionKind = u"push"_s;
    pushes.verdict = PolicyVerdict::ask;
    policy::PolicyEngine engine = policy::PolicyEngine::withDefaultRules();
    engine.replaceRules({workerRule, pushes});
    approvals().setPolicy(engine);
    // A copy, not a reference, so that the comparison at the end could notice a change.
    const policy::ApprovalGrantStore grants = approvals().grantStore();

    EXPECT_EQ(approvals().previewPolicyVerdict(u"git push origin main"_s),
              (ApprovalService::PolicyPreview{PolicyVerdict::ask, u"Pushes ask"_s}));
    // Neither of the two rules above covers this command, so the verdict comes from another rule,
    // whose label must be given too.
    const ApprovalService::PolicyPreview removal = approvals().previewPolicyVerdict(u"rm -rf build"_s);
    EXPECT_EQ(removal.verdict, PolicyVerdict::autoReject);
    EXPECT_TRUE(removal.matchedRuleLabel.has_value());
    // Nothing recorded: the engine and the grants are as they were.
    EXPECT_EQ(approvals().policy(), engine);
    EXPECT_EQ(approvals().grantStore(), grants);
}

} // namespace
} // namespace quillmar::runtime::tests
