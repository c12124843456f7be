// The worker image on a remote host: its rules against a scripted host (a fake runner that
// keeps the host's image and stamp), and its whole path against a loopback host whose docker
// CLI drives a Podman service of the test's own.

#include "adapters/Remote/RemoteImageProvisioner.h"
#include "models/Foundation/Clock.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcorotimer.h>

#include <memory>

using namespace quillmar;
using namespace quillmar::remote;

namespace {

const QString kProvisionedImage = QStringLiteral("team/worker:2.1");

// A host as the fake runner plays it: whether it has the image and its stamp, what each step
// answers, and every program run, in order ("ssh <line>", "tar", "scp").
struct ScriptedImageHost {
    // Set to true by a build that succeeds and never set back by a step, so a failed build leaves
    // what the test chose.
    bool present = false;
    // Written by the verify step, and only when its command carries a stamp and verifyExit is 0.
    QString stamp;
    int probeExit = 0;
    QString probeError;
    int packExit = 0;
    int buildExit = 0;
    // Sent as standard error even when buildExit is 0.
    QString buildError = QStringLiteral("step 3/4: no space left on device");
    // How long the build takes on the clock.
    double buildSeconds = 1;
    int verifyExit = 0;
    // Borrowed from the fixture. When null, a build takes no time on the clock.
    ManualClock* clock = nullptr;
    QStringList runs;
    // The archive as the copy found it: its path and whether it was private.
    QString archive;
    bool archivePrivate = false;
};

// Picks its answer by the end of the executable's name and, for ssh, by the text of the last
// argument. The host and the arguments are taken by value, so they live in the coroutine frame
// across the sleep, whatever the caller does with its own copies.
QCoro::Task<process::CommandResult> scriptedImageRun(std::shared_ptr<ScriptedImageHost> host, QString executable,
                                                     QStringList arguments)
{
    // Every step takes a turn of the event loop, so concurrent callers really overlap.
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (executable.endsWith(u"tar")) {
        host->runs << QStringLiteral("tar");
        // The archive's path is tar's second argument. This tar writes nothing, so the file exists
        // here only if the provisioner made it beforehand, and its permissions are those it had
        // before any content was packed.
        const QFileInfo archive(arguments.value(1));
        host->archive = archive.filePath();
        // Everything except the owner's read and write. One of these bits is enough to make the
        // archive count as not private.
        const QFile::Permissions others = QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        host->archivePrivate = archive.exists() && (archive.permissions() & others) == 0;
        co_return process::CommandResult{QString(), QStringLiteral("tar: worker: Cannot stat"), host->packExit, false, false};
    }
    if (executable.endsWith(u"scp")) {
        host->runs << QStringLiteral("scp");
        co_return process::CommandResult{};
    }
    const QString line = arguments.last();
    host->runs << QStringLiteral("ssh ") + line;
    // This test has to come before the one for "docker image inspect": the probe is a docker line
    // too, and the text it prints for the stamp is what tells it from the verify step.
    if (line.contains(u"quillmar-stamp=")) {
        const QString out = QStringLiteral("quillmar-image=") + (host->present ? u"present" : u"missing")
                            + QStringLiteral("\nquillmar-stamp=") + host->stamp + u'\n';
        co_return process::CommandResult{out, host->probeError, host->probeExit, false, false};
    }
    // The build: its steps run in a holder box on the host.
    if (line.startsWith(u"h='quillmar-build-")) {
        // The clock moves before the exit code is looked at, so a failing build uses up its time
        // as well. The timeout cases depend on that, and no real time passes.
        if (host->clock)
            host->clock->advanceSeconds(host->buildSeconds);
        if (host->buildExit == 0)
            host->present = true;
        co_return process::CommandResult{QString(), host->buildError, host->buildExit, false, false};
    }
    if (line.startsWith(u"docker image inspect")) {
        const QString marker = QStringLiteral("printf '%s' '");
        if (host->verifyExit == 0 && line.contains(marker)) {
            // For a line with printf '%s' 'V', from lands on the V and the next quote ends the
            // value. A version with a quote of its own would be cut short here, which the plain
            // versions of these tests avoid.
            const qsizetype from = line.indexOf(marker) + marker.size();
            host->stamp = line.mid(from, line.indexOf(u'\'', from) - from);
        }
        co_return process::CommandResult{QString(), QString(), host->verifyExit, false, false};
    }
    // Other ssh lines get a default result but are still recorded in runs, so tests that count
    // steps filter the list first.
    co_return process::CommandResult{};
}

QCoro::Task<void> recordImagePhase(std::shared_ptr<QList<RemoteImagePhase>> phases, RemoteImagePhase phase)
{
    phases->append(phase);
    co_return;
}

// The lambda only calls recordImagePhase and isn't a coroutine itself. A coroutine lambda would
// read its captures from the lambda object, which may be gone when it resumes, while the named
// function holds its parameters in its own frame.
RemoteImageProvisioner::PhaseReport phaseRecorder(const std::shared_ptr<QList<RemoteImagePhase>>& phases)
{
    return [phases](RemoteImagePhase phase) { return recordImagePhase(phases, phase); };
}

// Both paths are relative to the context folder that SetUp fills. A version of nullopt and an
// empty one are passed on as they are, since the tests need to tell what becomes of each.
RemoteImageBuildRequest workerRequest(std::optional<QString> version)
{
    return RemoteImageBuildRequest{kProvisionedImage, QStringLiteral("worker/Dockerfile"), {QStringLiteral("worker")},
                                   RemoteImageFreshness::contentVersion(std::move(version))};
}

// Gives each test one scripted host, one manual clock and one coordinator. Every call to
// provisioner() makes a new object around them, so what one ensure leaves for the next is held in
// the coordinator or on the host, not in the provisioner.
class RemoteImageRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temporary.isValid());
        ASSERT_TRUE(m_context.isValid());
        ASSERT_TRUE(QDir(m_context.path()).mkpath(QStringLiteral("worker")));
        QFile dockerfile(m_context.filePath(QStringLiteral("worker/Dockerfile")));
        ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
        dockerfile.write("FROM debian:bookworm\nRUN true\n");
        // The provisioner reads this same clock, which is how the scripted build's duration
        // reaches its time limit.
        m_host->clock = &m_clock;
    }

    void TearDown() override
    {
        // Whatever happened, no archive is left behind.
        EXPECT_EQ(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    [[nodiscard]] RemoteImageProvisioner provisioner() const
    {
        // The runner holds a share of the host rather than a pointer to the fixture. Tests may
        // change the host's fields at any time, and a runner already made sees the change.
        const auto host = m_host;
        RemoteImageProvisioner provisioner{
            RemoteHost{QStringLiteral("box"), 2222, QStringLiteral("ubuntu"), QStringLiteral("/k")},
            process::CommandRunner([host](QString executable, QStringList arguments, double, async::CancellationToken) {
                return scriptedImageRun(host, std::move(executable), std::move(arguments));
            })};
        provisioner.coordinator = m_coordinator;
        provisioner.temporaryFolder = m_temporary.path();
        provisioner.clock = &m_clock;
        return provisioner;
    }

    QCoro::Task<RemoteImageResult> ensure(std::optional<QString> version,
                                          std::shared_ptr<QList<RemoteImagePhase>> phases = nullptr) const
    {
        // The provisioner is a temporary, destroyed as soon as the task is returned, while the
        // work goes on across many suspensions. The ensure coroutine must therefore own whatever
        // it uses after its first one. Without phases it gets an empty report function.
        return provisioner().ensure(workerRequest(std::move(version)), m_context.path(),
                                    phases ? phaseRecorder(phases) : RemoteImageProvisioner::PhaseReport{});
    }

    // Takes the task by reference, so a test can start several tasks and settle them one after
    // another while they overlap. The limit is 20 s of real time, unaffected by the manual clock.
    template <typename T>
    static T settle(QCoro::Task<T>& task)
    {
        return tests::runTask(task, std::chrono::seconds(20));
    }

    // Returns nullopt when the task succeeds. Only RemoteImageError is caught, so another
    // exception, such as VPSProviderError, goes through and fails the test.
    static std::optional<RemoteImageError> failure(QCoro::Task<RemoteImageResult>& task)
    {
        try {
            settle(task);
        } catch (const RemoteImageError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Has to spell the key just as the coordinator's entries do: user, host and port as set in
    // provisioner(), then the image. A change to the host there needs the same change here.
    [[nodiscard]] QString key() const { return QStringLiteral("ubuntu@box:2222|") + kProvisionedImage; }

    QTemporaryDir m_temporary;
    QTemporaryDir m_context;
    // Declared before m_host, which keeps its address, so that it is destroyed after it.
    ManualClock m_clock;
    std::shared_ptr<ScriptedImageHost> m_host = std::make_shared<ScriptedImageHost>();
    std::shared_ptr<RemoteImageEnsureCoordinator> m_coordinator = std::make_shared<RemoteImageEnsureCoordinator>();
};

TEST_F(RemoteImageRules, ConcurrentEnsuresShareOneWorkAndProveItsVersion)
{
    auto firstPhases = std::make_shared<QList<RemoteImagePhase>>();
    auto joinedPhases = std::make_shared<QList<RemoteImagePhase>>();
    // A QCoro task starts running when it is called and returns at its first suspension, so V's
    // work is already registered when the second call is made.
    auto first = ensure(QStringLiteral("V"), firstPhases);
    // Another version arriving while V's work runs waits for that work.
    auto joined = ensure(QStringLiteral("W"), joinedPhases);
    EXPECT_TRUE(m_coordinator->isInFlight(key()));

    // The call that joined gets this result too, though it asked for W. Only V is recorded as
    // proven, so W is still to be done when it is asked for again.
    const RemoteImageResult built{kProvisionedImage, true, std::nullopt};
    EXPECT_EQ(settle(first), built);
    EXPECT_EQ(settle(joined), built);
    // Keeps the probe and verify lines (ssh docker), the build (ssh h=), the pack and the copy.
    // Other ssh lines are left out of the count.
    const QStringList steps = m_host->runs.filter(QRegularExpression(QStringLiteral("^(ssh docker|ssh h=|tar|scp)")));
    ASSERT_EQ(steps.size(), 5) << steps.join(u'\n').toStdString();
    // The holder's name can't be known beforehand, so it is read from the build line, between its
    // first two quotes, and put into the expected command. The name itself is thus not checked
    // beyond its fixed beginning.
    const QString holder = steps[3].section(u'\'', 1, 1);
    EXPECT_EQ(steps,
              (QStringList{RemoteImageProvisioner::probeCommand(kProvisionedImage).prepend(QStringLiteral("ssh ")),
                           QStringLiteral("tar"), QStringLiteral("scp"),
                           RemoteImageProvisioner::buildCommand(
                               workerRequest(QStringLiteral("V")),
                               RemoteImageProvisioner::heldBuildPlan(workerRequest(QStringLiteral("V")), m_context.path()),
                               holder)
                               .prepend(QStringLiteral("ssh ")),
                           RemoteImageProvisioner::verifyCommand(workerRequest(QStringLiteral("V"))).prepend(QStringLiteral("ssh "))}));
    EXPECT_EQ(*firstPhases, (QList<RemoteImagePhase>{RemoteImagePhase::probing(), RemoteImagePhase::shipping(),
                                                     RemoteImagePhase::building(false)}));
    // Phases go only to the call that started the work, and one that joins hears nothing until the
    // result.
    EXPECT_EQ(*joinedPhases, QList<RemoteImagePhase>());
    EXPECT_TRUE(m_host->archivePrivate);
    EXPECT_TRUE(m_host->archive.startsWith(m_temporary.path() + QStringLiteral("/quillmar-agent-context-")));
    EXPECT_EQ(m_host->stamp, QStringLiteral("V"));
    EXPECT_FALSE(m_coordinator->isInFlight(key()));
    EXPECT_EQ(m_coordinator->provenVersion(key()), QStringLiteral("V"));

    // V is proven: nothing runs. W asks the host again and rebuilds over the older build.
    m_host->runs.clear();
    auto again = ensure(QStringLiteral("V"));
    EXPECT_EQ(settle(again), (RemoteImageResult{kProvisionedImage, false, std::nullopt}));
    EXPECT_EQ(m_host->runs, QStringList());
    auto phases = std::make_shared<QList<RemoteImagePhase>>();
    auto other = ensure(QStringLiteral("W"), phases);
    EXPECT_EQ(settle(other), built);
    // The third phase is the build, and true marks that an older image is on the host. value()
    // gives a default phase if the list is too short, where an index would be out of range.
    EXPECT_EQ(phases->value(2), RemoteImagePhase::building(true));
    EXPECT_EQ(m_host->stamp, QStringLiteral("W"));
    EXPECT_EQ(m_coordinator->provenVersion(key()), QStringLiteral("W"));

    // The host's stamp now matches: a fresh coordinator probes and finds it current.
    m_coordinator = std::make_shared<RemoteImageEnsureCoordinator>();
    m_host->runs.clear();
    auto current = ensure(QStringLiteral("W"));
    EXPECT_EQ(settle(current), (RemoteImageResult{kProvisionedImage, false, std::nullopt}));
    EXPECT_EQ(m_host->runs.size(), 1);
}

TEST_F(RemoteImageRules, NoVersionRebuildsEveryTimeAndStampsNothing)
{
    m_host->present = true;
    m_host->stamp = QStringLiteral("V");
    // No version and an empty version mean the same: nothing to compare with, so even an image
    // that is present and stamped gets built again.
    for (const std::optional<QString>& version : {std::optional<QString>(), std::optional<QString>(QString())}) {
        m_host->runs.clear();
        auto task = ensure(version);
        EXPECT_EQ(settle(task), (RemoteImageResult{kProvisionedImage, true, std::nullopt}));
        // The verify line stops after the inspection, with no printf to write a stamp, which is
        // why the old V survives below.
        EXPECT_EQ(m_host->runs.last(), QStringLiteral("ssh docker image inspect 'team/worker:2.1' >/dev/null 2>&1"));
    }
    EXPECT_EQ(m_host->stamp, QStringLiteral("V"));
    // With nothing proven, the next ensure can't take the short way out and has to ask the host
    // again.
    EXPECT_EQ(m_coordinator->provenVersion(key()), std::nullopt);
}

TEST_F(RemoteImageRules, AFailedEnsureLeavesTheCoordinatorAsItWas)
{
    m_host->buildExit = 1;
    auto first = ensure(QStringLiteral("V"));
    // Joins the first call's work, so both report the same failure while the build runs once.
    auto joined = ensure(QStringLiteral("V"));
    const RemoteImageError failed = RemoteImageError::buildFailed(QStringLiteral("step 3/4: no space left on device"));
    EXPECT_EQ(failure(first), failed);
    EXPECT_EQ(failure(joined), failed);
    EXPECT_EQ(m_host->runs.filter(QRegularExpression(QStringLiteral("^ssh h='quillmar-build-"))).size(), 1);
    // The entry must go on failure as well as on success, or a later ensure would join work that
    // has already ended instead of starting its own.
    EXPECT_FALSE(m_coordinator->isInFlight(key()));
    EXPECT_EQ(m_coordinator->provenVersion(key()), std::nullopt);

    // The next ensure starts again from the probe.
    m_host->buildExit = 0;
    m_host->runs.clear();
    auto retried = ensure(QStringLiteral("V"));
    EXPECT_TRUE(settle(retried).rebuilt);
    EXPECT_TRUE(m_host->runs.first().contains(u"quillmar-stamp="));
}

TEST_F(RemoteImageRules, AFailingStepKeepsAStaleImageWithItsSentence)
{
    // The first fields set up the scripted host, and error is what ensure has to throw when there
    // is no older image to fall back on.
    struct Case {
        const char* what;
        int packExit = 0;
        int buildExit = 0;
        double buildSeconds = 1;
        int verifyExit = 0;
        RemoteImageError error;
    };
    // The limit is 60 minutes, or 3600 s. A failure at 3594 s leaves 6 s and counts as a failed
    // build with its own error text, while one at 3596 s leaves 4 s and counts as a timeout. The
    // clock near the limit decides between the two.
    const Case cases[] = {
        {"a pack that fails", 2, 0, 1, 0,
         RemoteImageError::shipFailed(QStringLiteral("couldn't pack the build context: tar: worker: Cannot stat"))},
        {"a build that ends 6 s before its limit", 0, 1, 3594, 0,
         RemoteImageError::buildFailed(QStringLiteral("step 3/4: no space left on device"))},
        {"a build that ends 4 s before its limit", 0, 143, 3596, 0, RemoteImageError::buildTimedOut(60)},
        {"an image missing after its build", 0, 0, 1, 1,
         RemoteImageError::verifyFailed(QStringLiteral("the build finished but team/worker:2.1 isn't in that host's image store"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without an older image the error is thrown. With one, ensure succeeds with rebuilt false
        // and the error's sentence as the reason the old image is still in use.
        for (const bool present : {false, true}) {
            *m_host = ScriptedImageHost{};
            // A run that keeps a stale image proves V in its coordinator. If that one were reused,
            // the next case would return at once without running a step.
            m_coordinator = std::make_shared<RemoteImageEnsureCoordinator>();
            // The reset above cleared this pointer too. The clock itself isn't wound back, as each
            // case only depends on the time its own build adds.
            m_host->clock = &m_clock;
            m_host->present = present;
            // Differs from the V asked for, otherwise a present image would be current and ensure
            // would end at the probe.
            m_host->stamp = QStringLiteral("old");
            m_host->packExit = c.packExit;
            m_host->buildExit = c.buildExit;
            m_host->buildSeconds = c.buildSeconds;
            m_host->verifyExit = c.verifyExit;
            auto task = ensure(QStringLiteral("V"));
            if (present)
                EXPECT_EQ(settle(task), (RemoteImageResult{kProvisionedImage, false, c.error.sentence()}));
            else
                EXPECT_EQ(failure(task), c.error);
            EXPECT_FALSE(QFileInfo::exists(m_host->archive));
        }
    }
    // A success that kept a stale image still proves its version for this run.
    EXPECT_EQ(m_coordinator->provenVersion(key()), QStringLiteral("V"));
}

TEST_F(RemoteImageRules, NoBuildContext)
{
    ASSERT_TRUE(QFile::remove(m_context.filePath(QStringLiteral("worker/Dockerfile"))));
    auto absent = ensure(QStringLiteral("V"));
    const auto error = failure(absent);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, RemoteImageError::contextUnavailable(QStringLiteral("this app carries no build context for team/worker:2.1")));
    // The sentence is built from the detail checked above: its first letter is raised and the
    // advice added at the end.
    EXPECT_EQ(error->sentence(),
              QStringLiteral("This app carries no build context for team/worker:2.1, so it can't be built there — reinstall the app."));

    m_host->present = true;
    auto stale = ensure(QStringLiteral("V"));
    // Here the kept image comes with the bare detail, in lower case and without the advice to
    // reinstall, unlike the full sentences in the failing-step cases.
    EXPECT_EQ(settle(stale), (RemoteImageResult{kProvisionedImage, false,
                                                QStringLiteral("this app carries no build context for team/worker:2.1")}));
    EXPECT_EQ(m_host->runs.filter(QStringLiteral("scp")), QStringList());
}

TEST_F(RemoteImageRules, ProbeAndReadiness)
{
    using Readiness = RemoteImageReadiness;
    // A stamp of exactly this length is accepted. One character more and it is dropped, so the
    // image is stale even though the requested version is the same string.
    const QString longest(RemoteImageProvisioner::kMaxStampLength, u'v');
    struct Case {
        QString output;
        RemoteImageFreshness freshness;
        Readiness readiness;
    };
    // Lines are trimmed, so stray blanks and carriage returns don't matter, but the image line
    // must match whole: "presently" isn't "present". A second, different stamp line spoils a
    // matching first one. Presence alone needs no stamp, a missing image stays missing whatever
    // its stamp says, and a stamp with an escape character is never current, even when the request
    // holds the same text.
    const Case cases[] = {
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=V\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::current},
        {QStringLiteral("  quillmar-image=present \r\n\tquillmar-stamp=V  \r\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::current},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::stale},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=U\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::stale},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=V\nquillmar-stamp=U\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::stale},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=V\n"), RemoteImageFreshness::contentVersion(QString()), Readiness::stale},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=V\n"), RemoteImageFreshness::contentVersion(std::nullopt), Readiness::stale},
        {QStringLiteral("quillmar-image=present\n"), RemoteImageFreshness::presence(), Readiness::current},
        {QStringLiteral("quillmar-image=missing\nquillmar-stamp=V\n"), RemoteImageFreshness::contentVersion(QStringLiteral("V")), Readiness::missing},
        {QStringLiteral("quillmar-image=presently\n"), RemoteImageFreshness::presence(), Readiness::missing},
        // The stamp is the host's text: a whole short line without controls, or no stamp.
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=") + longest, RemoteImageFreshness::contentVersion(longest), Readiness::current},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=") + longest + u'v', RemoteImageFreshness::contentVersion(longest + u'v'), Readiness::stale},
        {QStringLiteral("quillmar-image=present\nquillmar-stamp=V\u001b[2J"), RemoteImageFreshness::contentVersion(QStringLiteral("V\u001b[2J")), Readiness::stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        EXPECT_EQ(RemoteImageProvisioner::readinessOf(RemoteImageProvisioner::readProbe(c.output), c.freshness), c.readiness);
    }

    // Any failure to ask is unknown, and readiness never throws.
    m_host->probeExit = 255;
    // The 255 set above is the code ssh itself exits with on a connection error.
    m_host->probeError = QStringLiteral("ssh: connect to host box port 2222: Connection refused");
    EXPECT_EQ(tests::runTask(provisioner().readiness(workerRequest(QStringLiteral("V")))), Readiness::unknown);
    RemoteImageProvisioner refused = provisioner();
    // The host is refused before the runner is called, so runs stays empty. Readiness turns the
    // refusal into unknown, while ensure lets the VPSProviderError out without making it a
    // RemoteImageError.
    refused.host.user = QStringLiteral("-oProxyCommand=x");
    m_host->runs.clear();
    EXPECT_EQ(tests::runTask(refused.readiness(workerRequest(QStringLiteral("V")))), Readiness::unknown);
    EXPECT_EQ(m_host->runs, QStringList());
    EXPECT_THROW(tests::runTask(refused.ensure(workerRequest(QStringLiteral("V")), m_context.path(), {})), VPSProviderError);
    RemoteImageProvisioner unstartable = provisioner();
    unstartable.runner = process::CommandRunner::live();
    // Nothing exists at this path, so the live runner can't even start the program, and that too
    // has to end as unknown.
    unstartable.sshPath = m_context.filePath(QStringLiteral("no-ssh-here"));
    EXPECT_EQ(tests::runTask(unstartable.readiness(workerRequest(QStringLiteral("V")))), Readiness::unknown);

    // An unreachable host while ensuring: its standard error, cleaned for the status line.
    m_host->probeError = QStringLiteral("\u001b]0;owned\u0007denied\r\n") + QString(400, u'x');
    auto unreachable = ensure(QStringLiteral("V"));
    const auto error = failure(unreachable);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), RemoteImageErrorCode::unreachable);
    // Escape and bell are dropped, and the line ending becomes two spaces. That leaves 8 + 6 + 2 =
    // 16 characters before the 400 x's, 416 in all, which are cut to 300.
    EXPECT_TRUE(error->detail().startsWith(QStringLiteral("]0;owneddenied  xxx")));
    EXPECT_EQ(error->detail().size(), 300);
    m_host->probeError.clear();
    // An empty standard error gets a fixed phrase, so the status line never ends in nothing.
    auto silent = ensure(QStringLiteral("V"));
    EXPECT_EQ(failure(silent), RemoteImageError::unreachable(QStringLiteral("the host didn't answer")));
}

TEST(RemoteImageError, SentencesAndFileNames)
{
    // Most errors put a fixed sentence before their detail. contextUnavailable and verifyFailed
    // start with the detail itself and raise its first letter, which has to work beyond ASCII:
    // "ético" becomes "Ético".
    const std::pair<RemoteImageError, const char*> sentences[] = {
        {RemoteImageError::invalidHost(QStringLiteral("ssh user")), "That host's ssh user isn't usable, so Quillmar wouldn't connect to it."},
        {RemoteImageError::unreachable(QStringLiteral("timed out")), "The host stopped answering while Quillmar was checking its worker image: timed out"},
        {RemoteImageError::contextUnavailable(QStringLiteral("ético")), "Ético, so it can't be built there — reinstall the app."},
        {RemoteImageError::shipFailed(QStringLiteral("x")), "Couldn't send the worker image's build context to that host: x"},
        {RemoteImageError::buildFailed(QStringLiteral("y")), "The worker image failed to build on that host: y"},
        {RemoteImageError::buildTimedOut(60),
         "The worker image was still building on that host after 60 minutes, so Quillmar stopped waiting. The build's "
         "layers are cached there, so trying again resumes rather than starts over."},
        {RemoteImageError::verifyFailed(QStringLiteral("the build finished but q isn't in that host's image store")),
         "The build finished but q isn't in that host's image store."},
    };
    for (const auto& [error, sentence] : sentences)
        EXPECT_EQ(error.sentence(), QString::fromUtf8(sentence));

    // Letters and digits of any script stay, as do the dot, hyphen and underscore, and each other
    // character becomes one hyphen. The emoji takes two UTF-16 units but gives a single hyphen, so
    // "a b", a newline and the emoji end up as "a-b--". An empty name stays empty.
    const std::pair<const char*, const char*> names[] = {
        {"quillmar/supervisor", "quillmar-supervisor"},
        {"team/worker:2.1", "team-worker-2.1"},
        {"localhost/a_b-c.d@sha256:ff", "localhost-a_b-c.d-sha256-ff"},
        {"über/ワーカー:١", "über-ワーカー-١"},
        {"a b\n😀", "a-b--"},
        {"", ""},
    };
    for (const auto& [image, name] : names)
        EXPECT_EQ(sanitizedFileName(QString::fromUtf8(image)), QString::fromUtf8(name));
}

} // namespace
