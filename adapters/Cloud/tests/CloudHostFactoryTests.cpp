// The cloud host factory over an in-memory provider and a runner that runs the real
// ssh-keygen and scripts ssh: the key made afresh, the user data handed over, both waits with
// their deadlines on a manual clock, and every failure as the caller sees it.

#include "adapters/Cloud/CloudHostFactory.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"

#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>
#include <memory>
#include <mutex>

using namespace quillmar;
using namespace quillmar::cloud;
using process::CommandResult;
using Stage = CloudHostFactory::Stage;

namespace {

// The runner tells the two programs apart by this path; whatever else it is asked to run is
// answered from the ssh script.
constexpr char kFactoryKeygen[] = "/usr/bin/ssh-keygen";
constexpr char kFactorySsh[] = "/usr/bin/ssh";

// A provider held in memory: create answers with `createdAddress`; each describe advances the
// clock by `describeCost` seconds and answers with the next scripted address (none: a failing
// describe), the last one again once the script runs out.
class FactoryTestProvider final : public CloudHostProvider {
public:
    // Shared between the test and the provider. Each factory() call makes a new provider over the
    // same state, so scripts and records carry over from one creation to the next, and the const
    // methods can write to it.
    struct State {
        // None makes the factory ask describe() for the address; a set one lets it go straight to
        // the SSH wait.
        std::optional<QString> createdAddress;
        std::deque<std::optional<QString>> describeAddresses;
        double describeCost = 0;
        // Null leaves the time alone, whatever `describeCost` says.
        ManualClock* clock = nullptr;
        QStringList calls;
        QString userData;
    };

    explicit FactoryTestProvider(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QString providerID() const override { return QStringLiteral("memory"); }
    CloudHostSpec defaultSpec(const QString& name) const override
    {
        return CloudHostSpec{name, QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("ubuntu-24.04"),
                             QStringLiteral("quillmar"), std::nullopt};
    }
    QCoro::Task<CloudInstance> create(CloudHostSpec spec, QString userData) const override
    {
        m_state->calls << u"create " + spec.name;
        m_state->userData = userData;
        // The login "root" differs on purpose from the spec's "quillmar", so a test can see which
        // of the two ends up in the finished host.
        co_return CloudInstance{providerID(), QStringLiteral("i-1"), m_state->createdAddress, QStringLiteral("root")};
    }
    QCoro::Task<CloudInstance> describe(QString instanceID, QString region) const override
    {
        m_state->calls << u"describe " + instanceID + u' ' + region;
        // The time passes before the outcome is decided, so a failing describe uses up the
        // deadline as well.
        if (m_state->clock)
            m_state->clock->advanceSeconds(m_state->describeCost);
        std::optional<QString> address;
        if (!m_state->describeAddresses.empty()) {
            address = m_state->describeAddresses.front();
            // The last entry stays in place: {none, address} fails once and then gives the address
            // on every further call.
            if (m_state->describeAddresses.size() > 1)
                m_state->describeAddresses.pop_front();
        }
        // An empty script ends here too. The wait is expected to take this refusal as "not yet"
        // and to ask again until its deadline.
        if (!address)
            throw CloudProvisionError::apiRefused(QStringLiteral("Memory"), 503, QStringLiteral("busy"));
        co_return CloudInstance{providerID(), instanceID, address, QStringLiteral("root")};
    }
    QCoro::Task<> destroy(QString instanceID, QString region) const override
    {
        m_state->calls << u"destroy " + instanceID + u' ' + region;
        co_return;
    }

private:
    std::shared_ptr<State> m_state;
};

// The runner: ssh-keygen is the real one unless `keygenAnswer` is set; each ssh run advances
// the clock by `sshCost` seconds and answers with the next scripted result (the last again).
struct FactoryRunnerScript {
    // Unset, the real ssh-keygen runs and writes real files.
    std::optional<CommandResult> keygenAnswer;
    // Written to the "-f" path + ".pub" before a scripted keygen answers.
    std::optional<QByteArray> keygenPublicFile;
    // While this is empty, every probe is answered with a refused connection.
    std::deque<CommandResult> sshAnswers;
    double sshCost = 0;
    ManualClock* clock = nullptr;
    // One entry for each run: the program, its timeout in seconds, then its arguments.
    QList<QStringList> runs;
};

// Copies of the runner share one script, so the test sees the runs of all of them. The coroutine
// reads `script` through the lambda's capture and not from its own frame, so the runner that holds
// the lambda must stay alive until the run is over.
process::CommandRunner factoryRunner(std::shared_ptr<FactoryRunnerScript> script)
{
    return process::CommandRunner([script](QString executable, QStringList arguments, double timeout,
                                           async::CancellationToken token) -> QCoro::Task<CommandResult> {
        // Recorded before any branch, so failed runs count too. The timeout is written as a plain
        // number: 60.0 becomes "60".
        script->runs.append(QStringList{executable, QString::number(timeout)} + arguments);
        if (executable == QLatin1String(kFactoryKeygen)) {
            if (script->keygenAnswer) {
                if (script->keygenPublicFile) {
                    // Relies on the key path being the last argument, after "-f". The factory has
                    // to have made the folder by now; otherwise the file can't be opened and
                    // nothing is written.
                    QFile file(arguments.last() + QStringLiteral(".pub"));
                    if (file.open(QIODevice::WriteOnly))
                        file.write(*script->keygenPublicFile);
                }
                co_return CommandResult(*script->keygenAnswer); // a copy: QCoro moves from what it is given
            }
            co_return co_await process::CommandRunner::live().run(executable, arguments, timeout, token);
        }
        // As with describe(), the run costs its time whether or not it succeeds.
        if (script->clock)
            script->clock->advanceSeconds(script->sshCost);
        if (script->sshAnswers.empty())
            co_return CommandResult{QString(), QStringLiteral("Connection refused"), 255};
        // Copied out first, because the pop below destroys the front entry.
        const CommandResult answer = script->sshAnswers.front();
        if (script->sshAnswers.size() > 1)
            script->sshAnswers.pop_front();
        co_return answer;
    });
}

// A probe counts as ready with this marker in its output; exit status 0 alone is not enough.
const CommandResult kSshReady{QStringLiteral("quillmar-ssh-ready\n"), QString(), 0};

// Gives each test its own folder, clock, provider state and runner script. Tests fill in the
// scripts, call create() or createFailure(), then read back the calls, runs and stages. The stages
// pile up over several creations unless a test clears them.
class CloudHostFactoryTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no key is written outside a valid
    // folder.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // The factory gets a pointer to the fixture's clock, so it must not outlive the fixture.
    [[nodiscard]] CloudHostFactory factory() const
    {
        return CloudHostFactory(std::make_shared<FactoryTestProvider>(m_provider), factoryRunner(m_script),
                                QString::fromLatin1(kFactoryKeygen), QString::fromLatin1(kFactorySsh), {}, &m_clock);
    }

    [[nodiscard]] CloudHostSpec spec() const
    {
        return CloudHostSpec{QStringLiteral("box-1"), QStringLiteral("nbg1"), QStringLiteral("cx22"),
                             QStringLiteral("ubuntu-24.04"), QStringLiteral("quillmar"), std::nullopt};
    }

    // Neither "keys" nor "keys/new" exists at first, so the factory has to make both.
    [[nodiscard]] QString keyPath() const { return m_folder.filePath(QStringLiteral("keys/new/id_box")); }

    // An empty spec name or path stands for the fixture's own, so an empty path can't be tested
    // through this helper. The interval of 0 means that no probe has to wait for the manual clock
    // to be moved.
    CloudHostFactory::CreatedHost create(double addressTimeout = 180, double sshTimeout = 300, double interval = 0,
                                         CloudHostSpec boxSpec = {}, QString path = {})
    {
        // The temporary factory lives to the end of the whole expression, and so until runWithin()
        // has finished the task. The 60 s at the end limit the test itself and are apart from the
        // two timeouts on the manual clock.
        return tests::runWithin(factory().create(boxSpec.name.isEmpty() ? spec() : boxSpec,
                                                 path.isEmpty() ? keyPath() : path, {QStringLiteral("node:22")},
                                                 addressTimeout, sshTimeout, interval,
                                                 [this](Stage stage) { m_stages << stage; }),
                                std::chrono::seconds(60));
    }

    // Gives the creation's error as a value, or none if the host was made. Exceptions of other
    // types pass through and fail the test. The interval is fixed at 0.
    template <typename Error>
    std::optional<Error> createFailure(double addressTimeout = 180, double sshTimeout = 300, CloudHostSpec boxSpec = {},
                                       QString path = {})
    {
        try {
            (void)create(addressTimeout, sshTimeout, 0, std::move(boxSpec), std::move(path));
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    std::shared_ptr<FactoryTestProvider::State> m_provider = std::make_shared<FactoryTestProvider::State>();
    std::shared_ptr<FactoryRunnerScript> m_script = std::make_shared<FactoryRunnerScript>();
    QList<Stage> m_stages;
};

} // namespace

// Follows a whole creation with a real key: two failed describes, then an address, then two probes
// that aren't ready and one that is. A second creation at the same path then has to replace the
// key.
TEST_F(CloudHostFactoryTest, NewKeyUserDataAddressAndSSH)
{
    if (!QFile::exists(QString::fromLatin1(kFactoryKeygen)))
        GTEST_SKIP() << "ssh-keygen is not installed";
    m_provider->describeAddresses = {std::nullopt, std::nullopt, QStringLiteral("203.0.113.9")};
    // `describeCost` is still 0, so the clock stands still and neither deadline can pass.
    m_provider->clock = &m_clock;
    m_script->sshAnswers = {CommandResult{QString(), QStringLiteral("Connection refused"), 255},
                            CommandResult{QStringLiteral("welcome\n"), QString(), 0}, kSshReady};

    const CloudHostFactory::CreatedHost created = create();

    // The login is the spec's "quillmar", although the provider answered "root"; the instance
    // keeps the provider's answer as it came.
    const RemoteHost expectedHost{QStringLiteral("203.0.113.9"), 22, QStringLiteral("quillmar"), keyPath()};
    EXPECT_EQ(created, (CloudHostFactory::CreatedHost{CloudInstance{QStringLiteral("memory"), QStringLiteral("i-1"),
                                                                    QStringLiteral("203.0.113.9"), QStringLiteral("root")},
                                                      expectedHost}));
    EXPECT_EQ(m_stages, (QList<Stage>{Stage::generatingKey, Stage::creating, Stage::waitingForAddress, Stage::waitingForSSH}));
    // The region comes from the spec (nbg1), not from the provider's default (r1).
    EXPECT_EQ(m_provider->calls, (QStringList{QStringLiteral("create box-1"), QStringLiteral("describe i-1 nbg1"),
                                              QStringLiteral("describe i-1 nbg1"), QStringLiteral("describe i-1 nbg1")}));

    // The folders made for the key are private, and the user data carries the new public key.
    for (const char* made : {"keys", "keys/new"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(m_folder.filePath(QString::fromLatin1(made))).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: 0700 lets the owner in and
        // nobody else.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    QFile publicKey(keyPath() + QStringLiteral(".pub"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    const QString keyLine = QString::fromUtf8(publicKey.readAll()).trimmed();
    EXPECT_TRUE(keyLine.startsWith(QStringLiteral("ssh-ed25519 ")));
    // The end of the line is the comment that was passed with "-C".
    EXPECT_TRUE(keyLine.endsWith(QStringLiteral(" quillmar-cloud-host")));
    // Looks for the key as a complete list item, from its indentation to the line's end, so a cut
    // or wrapped key would not match.
    EXPECT_TRUE(m_provider->userData.contains(QStringLiteral("\n      - ") + keyLine + u'\n'));
    // The image comes from the list in create(). The "|| true" gives the command a zero status
    // even when the pull fails.
    EXPECT_TRUE(m_provider->userData.contains(QStringLiteral("  - 'docker pull node:22 || true'")));

    // One ssh-keygen run and three probes.
    ASSERT_EQ(m_script->runs.size(), 4);
    // The empty argument after "-N" is an empty passphrase; without it ssh-keygen would ask for
    // one, with nobody there to answer.
    EXPECT_EQ(m_script->runs.at(0),
              (QStringList{QString::fromLatin1(kFactoryKeygen), QStringLiteral("60"), QStringLiteral("-t"),
                           QStringLiteral("ed25519"), QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                           QStringLiteral("quillmar-cloud-host"), QStringLiteral("-f"), keyPath()}));
    // BatchMode keeps ssh from asking for anything, and accept-new takes the key of a host not
    // seen before but still refuses a changed one. The "--" ends the options, so the destination
    // can't be read as one. The run's limit of 25 s leaves room for the 15 s that connecting may
    // take.
    const QStringList probe{QString::fromLatin1(kFactorySsh),
                            QStringLiteral("25"),
                            QStringLiteral("-i"),
                            keyPath(),
                            QStringLiteral("-p"),
                            QStringLiteral("22"),
                            QStringLiteral("-o"),
                            QStringLiteral("BatchMode=yes"),
                            QStringLiteral("-o"),
                            QStringLiteral("StrictHostKeyChecking=accept-new"),
                            QStringLiteral("-o"),
                            QStringLiteral("ServerAliveInterval=20"),
                            QStringLiteral("-o"),
                            QStringLiteral("ServerAliveCountMax=3"),
                            QStringLiteral("-o"),
                            QStringLiteral("ConnectTimeout=15"),
                            QStringLiteral("--"),
                            QStringLiteral("quillmar@203.0.113.9"),
                            QStringLiteral("echo quillmar-ssh-ready")};
    // Refused, then answered without the marker: neither is ready.
    for (qsizetype i = 1; i < 4; ++i)
        EXPECT_EQ(m_script->runs.at(i), probe);

    // Again at the same path: the pair from before is removed first, so ssh-keygen (which
    // would stop to ask about overwriting it) makes a new one.
    m_provider->createdAddress = QStringLiteral("203.0.113.9");
    // Ready at once, and the address is already in the create's answer, so this round is about the
    // key alone.
    m_script->sshAnswers = {kSshReady};
    (void)create();
    QFile again(keyPath() + QStringLiteral(".pub"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    const QString newKey = QString::fromUtf8(again.readAll()).trimmed();
    EXPECT_TRUE(newKey.startsWith(QStringLiteral("ssh-ed25519 ")));
    // The comment is the same in both lines, so the difference has to be in the key itself.
    EXPECT_NE(newKey, keyLine);
}

// A bad path is refused both by generateKey() directly and inside a whole creation, before a
// program or the provider is called.
TEST_F(CloudHostFactoryTest, KeyPathIsCheckedBeforeAnythingRuns)
{
    // "-oops" could be read as an option by the programs that get the path; the others are empty
    // or hold a line break, the last one the Unicode paragraph separator.
    for (const QString& path : {QString(), QStringLiteral("-oops"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
                                QStringLiteral("a\u2029b")}) {
        SCOPED_TRACE(path.toStdString());
        try {
            (void)tests::runWithin(factory().generateKey(path));
            ADD_FAILURE() << "accepted";
        } catch (const CloudProvisionError& error) {
            EXPECT_EQ(error, CloudProvisionError::invalidSpecField(QStringLiteral("private key path")));
        }
        // create() would replace an empty path with the fixture's own and make a real key there.
        if (path.isEmpty())
            continue;
        // Drops the stage that the row before has left.
        m_stages.clear();
        const auto error = createFailure<CloudProvisionError>(180, 300, spec(), path);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, CloudProvisionError::invalidSpecField(QStringLiteral("private key path")));
        // The stage is reported before the path is checked, so it is seen even though no key is
        // made.
        EXPECT_EQ(m_stages, QList<Stage>{Stage::generatingKey});
    }
    // Checked after the loop, so it covers all the rows and both ways in.
    EXPECT_TRUE(m_script->runs.isEmpty());
    EXPECT_TRUE(m_provider->calls.isEmpty());
}

// Covers what ssh-keygen may leave behind. A failing status gives its error text, spaces and line
// break included, or the exit number if there is none. After a success the public key file comes
// first and the printed output second; if neither holds a key, the creation fails.
TEST_F(CloudHostFactoryTest, KeyGeneratorOutcomes)
{
    const struct {
        const char* label;
        CommandResult answer;
        std::optional<QByteArray> publicFile;
        // The failure's detail; none: the box is made with `usedKey`.
        std::optional<QString> detail;
        QString usedKey;
    } cases[] = {
        {"status without text", {QString(), QString(), 1}, std::nullopt, QStringLiteral("ssh-keygen exited 1"), {}},
        {"standard error kept whole", {QString(), QStringLiteral("  no entropy\n"), 2}, std::nullopt,
         QStringLiteral("  no entropy\n"), {}},
        {"nothing written", {QStringLiteral(" \n"), QString(), 0}, QByteArray("\n"),
         QStringLiteral("ssh-keygen wrote no public key"), {}},
        {"no file, key printed", {QStringLiteral("ssh-ed25519 AAAAprinted quillmar-cloud-host\n"), QString(), 0},
         std::nullopt, std::nullopt, QStringLiteral("ssh-ed25519 AAAAprinted quillmar-cloud-host")},
        {"file before output", {QStringLiteral("ssh-ed25519 AAAAprinted x\n"), QString(), 0},
         QByteArray(" ssh-ed25519 AAAAfile x\n"), std::nullopt, QStringLiteral("ssh-ed25519 AAAAfile x")},
    };
    // The address and SSH are ready from the start, so the outcome of a row depends on the key
    // alone.
    m_provider->createdAddress = QStringLiteral("198.51.100.4");
    m_script->sshAnswers = {kSshReady};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        m_script->keygenAnswer = item.answer;
        m_script->keygenPublicFile = item.publicFile;
        m_provider->calls.clear();
        m_provider->userData.clear();
        // Each row gets a folder named after its label, such as "nothing-written/key", so it can't
        // pick up a public key file from another row.
        const QString path = m_folder.filePath(QString::fromLatin1(item.label).replace(u' ', u'-') + QStringLiteral("/key"));
        if (item.detail) {
            const auto error = createFailure<CloudProvisionError>(180, 300, spec(), path);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, CloudProvisionError::keyGenerationFailed(*item.detail));
            // Without a key no server is created, so none is left behind at the provider.
            EXPECT_TRUE(m_provider->calls.isEmpty());
        } else {
            (void)create(180, 300, 0, spec(), path);
            // The key must arrive trimmed: the file holds " ssh-ed25519 AAAAfile x" with a leading
            // space, and the list item has just one space after its dash.
            EXPECT_TRUE(m_provider->userData.contains(QStringLiteral("\n      - ") + item.usedKey + u'\n'));
        }
    }
    EXPECT_EQ(CloudProvisionError::keyGenerationFailed(QStringLiteral("ssh-keygen exited 1")).message(),
              QStringLiteral("This computer couldn’t generate an SSH key for the new server. ssh-keygen exited 1"));
}

// The user data is made after the key and before the provider is called, so a login it can't
// accept stops the creation while there is no server yet.
TEST_F(CloudHostFactoryTest, UnacceptableUserDataStopsBeforeTheProvider)
{
    // A printed key is enough here, so the test doesn't need ssh-keygen to be installed.
    m_script->keygenAnswer = CommandResult{QStringLiteral("ssh-ed25519 AAAA x\n"), QString(), 0};
    CloudHostSpec badUser = spec();
    // The capital letter is what makes this login unacceptable.
    badUser.username = QStringLiteral("Root");
    const auto error = createFailure<CloudProvisionError>(180, 300, badUser);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, CloudProvisionError::invalidSpecField(QStringLiteral("server username")));
    EXPECT_TRUE(m_provider->calls.isEmpty());
    // The key stage was reached and the creating stage was not.
    EXPECT_EQ(m_stages, QList<Stage>{Stage::generatingKey});
}

// Each wait probes at once, checks its deadline between probes and names the instance when it
// gives up. Only the scripted costs move the clock, so the number of probes doesn't depend on the
// speed of the machine.
TEST_F(CloudHostFactoryTest, WaitsProbeFirstAndTimeOutNamingTheInstance)
{
    m_script->keygenAnswer = CommandResult{QStringLiteral("ssh-ed25519 AAAA x\n"), QString(), 0};
    m_provider->clock = &m_clock;
    m_script->clock = &m_clock;

    // An address in the create's answer: no describe, the SSH wait at once.
    m_provider->createdAddress = QStringLiteral("198.51.100.4");
    m_script->sshAnswers = {kSshReady};
    EXPECT_EQ(create().host.host, QStringLiteral("198.51.100.4"));
    EXPECT_EQ(m_provider->calls, QStringList{QStringLiteral("create box-1")});

    // Every describe fails, 4 s each: at 0, 4 and 8 s, then the deadline of 10 s has passed.
    m_provider->createdAddress.reset();
    // Drops the create recorded above, so the count below covers this creation alone.
    m_provider->calls.clear();
    m_provider->describeAddresses = {std::nullopt};
    m_provider->describeCost = 4;
    m_stages.clear();
    // After the third describe the clock stands at 3 × 4 = 12 s, past the 10 s allowed, so a
    // fourth is not made.
    auto error = createFailure<CloudProvisionError>(10, 300);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, CloudProvisionError::timedOut(QStringLiteral("got an address"), QStringLiteral("i-1")));
    // The create and the three describes.
    EXPECT_EQ(m_provider->calls.size(), 4);
    // The SSH stage is missing because the address never came.
    EXPECT_EQ(m_stages, (QList<Stage>{Stage::generatingKey, Stage::creating, Stage::waitingForAddress}));

    // ssh exits 0 without the marker every time: not ready, until its own deadline.
    m_provider->describeAddresses = {QStringLiteral("203.0.113.9")};
    m_provider->describeCost = 0;
    m_script->sshAnswers = {CommandResult{QStringLiteral("hello\n"), QString(), 0}};
    m_script->sshCost = 25;
    // Clears the ssh-keygen runs and probes of the earlier creations, so the count below starts
    // from zero.
    m_script->runs.clear();
    // The clock is not put back and already stands at 12 s, so the limit of 60 s has to count from
    // the start of this wait. Three probes of 25 s take it to 75 s, and there is no fourth.
    error = createFailure<CloudProvisionError>(180, 60);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, CloudProvisionError::timedOut(QStringLiteral("accepted SSH"), QStringLiteral("i-1")));
    EXPECT_EQ(m_script->runs.size(), 1 + 3); // the key, then probes at 0, 25 and 50 s
    EXPECT_EQ(error->message(), QStringLiteral("The server was created but never accepted SSH in time. It may still be "
                                               "starting — instance i-1 exists at the provider and can be deleted "
                                               "from the fleet."));
}

// With an interval of 5 s the waits sleep on the manual clock between probes, and a cancellation
// has to get through such a sleep.
TEST_F(CloudHostFactoryTest, PausesBetweenProbesOnTheClockAndEndWhenCancelled)
{
    m_script->keygenAnswer = CommandResult{QStringLiteral("ssh-ed25519 AAAA x\n"), QString(), 0};
    // The describes and the probes both miss once and then succeed, so each wait pauses exactly
    // once.
    m_provider->describeAddresses = {std::nullopt, QStringLiteral("203.0.113.9")};
    m_script->sshAnswers = {CommandResult{}, kSshReady};
    // Time moves only while something sleeps on it.
    QTimer pusher;
    // Each tick of a real millisecond adds 5 s, as much as a whole pause. Neither script has been
    // given the clock, so nothing else moves it.
    QObject::connect(&pusher, &QTimer::timeout, &pusher, [this] { m_clock.advanceSeconds(5); });
    pusher.start(1);
    const auto before = m_clock.continuousNow();
    EXPECT_EQ(create(180, 300, 5).host.host, QStringLiteral("203.0.113.9"));
    // A lower bound, since further ticks may land outside the pauses: two pauses of 5 s make at
    // least 10 s.
    EXPECT_GE(m_clock.continuousNow() - before, std::chrono::seconds(10)); // one pause in each wait
    // From here the clock stands still, so the next pause can't run out and the deadline can't
    // pass; the cancellation is the way out.
    pusher.stop();

    // Cancelled during the address wait's pause: the cancellation, not a time-out.
    m_provider->describeAddresses = {std::nullopt};
    async::CancellationSource source;
    // Real time, counted by the event loop. The stopped timer serves only as the context object
    // for the call.
    QTimer::singleShot(20, &pusher, [&source] { source.cancel(); });
    try {
        (void)tests::runWithin(factory().create(spec(), keyPath(), {}, 180, 300, 5, {}, source.token()),
                               std::chrono::seconds(20));
        ADD_FAILURE() << "the creation ended without its cancellation";
    } catch (const async::AsyncError& error) {
        // A time-out would be a CloudProvisionError, which this catch doesn't take, and would fail
        // the test.
        EXPECT_EQ(error.code(), async::AsyncErrorCode::cancelled);
    }
}

// The calls that need no work from the factory go straight to the provider, with the ID and the
// region unchanged.
TEST_F(CloudHostFactoryTest, ProviderFacesForwardUnchanged)
{
    const CloudHostFactory made = factory();
    EXPECT_EQ(made.providerID(), QStringLiteral("memory"));
    // "r1" is the provider's own default; the fixture's spec has "nbg1".
    EXPECT_EQ(made.defaultSpec(QStringLiteral("n")).region, QStringLiteral("r1"));
    tests::runWithin(made.destroy(QStringLiteral("i-9"), QStringLiteral("r2")));
    EXPECT_EQ(m_provider->calls, QStringList{QStringLiteral("destroy i-9 r2")});
}

// Runs waitForSSH() by itself with real ssh against a local sshd, which checks that the probe's
// options and marker work outside the script. It is skipped where the sshd can't be started.
TEST(CloudHostFactorySSH, ProbeAgainstARealSshd)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    tests::LoopbackSshd sshd(home.path());
    if (!sshd.started())
        GTEST_SKIP() << sshd.problem().toStdString();
    // Needed just to build the factory; waiting for SSH at a known address doesn't ask the
    // provider.
    auto state = std::make_shared<FactoryTestProvider::State>();
    // The system clock: real ssh runs take real time.
    const CloudHostFactory factory(std::make_shared<FactoryTestProvider>(state), process::CommandRunner::live(),
                                   QString::fromLatin1(kFactoryKeygen), sshd.ssh());
    // Port, login and key all come from the running sshd, so the probe can log in without asking.
    const RemoteHost box{QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), sshd.identityFile()};
    // The wait has 30 s of its own with 0.2 s between probes; the outer 60 s stop the test if that
    // deadline fails to work.
    tests::runWithin(factory.waitForSSH(box, QStringLiteral("i-1"), 30, 0.2), std::chrono::seconds(60));

    // Nothing listens: probes until the deadline, then the time-out.
    RemoteHost closed = box;
    // The login and the key stay valid, so the closed port is the one reason for the probes to
    // fail.
    closed.port = tests::LoopbackSshd::freePort();
    try {
        tests::runWithin(factory.waitForSSH(closed, QStringLiteral("i-2"), 1, 0.2), std::chrono::seconds(60));
        ADD_FAILURE() << "a closed port counted as ready";
    } catch (const CloudProvisionError& error) {
        // The ID "i-2" appears in this wait alone, so the error has to carry the instance that was
        // passed to it.
        EXPECT_EQ(error, CloudProvisionError::timedOut(QStringLiteral("accepted SSH"), QStringLiteral("i-2")));
    }
}
