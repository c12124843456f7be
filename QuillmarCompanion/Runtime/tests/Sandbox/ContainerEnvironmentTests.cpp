// The environment a sandboxed worker's container starts with, over a launch service with its
// own host environment, real git identity and provider keys stored in the private keyring
// (scripts/with-keyring), a recording catalog, Hermes home, connectors, sign-in tokens and
// gateways, and real folders for the Hermes profiles: the rows in their order,
// the extra entries the box may get, the Hermes profile folder written through a box folder
// (by the recording home, and once by the program's own profiles),
// the knowledge ingest and, on Podman, the whole map arriving in a real container.

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/HermesProfiles.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IConnectors.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IHermesHome.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Support/ConnectedServers.h"
#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"

#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"

#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "LogCapture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/LaunchOwnerFakes.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingCredentialVault.h"
#include "support/RecordingHermesHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Gives every worker the egress proxy's variables until told otherwise.
std::shared_ptr<RecordingGateways> proxyGateways()
{
    // Tests keep a pointer to this same object through the rig, so flipping egressProxy between
    // two builds changes what the next build sees.
    auto gateways = std::make_shared<RecordingGateways>();
    gateways->egressProxy = true;
    return gateways;
}

// Answers with whatever the test put into `servers`. The list starts empty, so a test that never
// touches it launches with no connected server at all.
class EnvConnectors final : public IConnectors {
public:
    // The member is copied into the task's result, so the list is still there when a test builds a
    // second time.
    QCoro::Task<QList<MCPServer>> connectedServers() override { co_return servers; }
    QList<MCPServer> servers;
};

MCPServer remoteServer(const QString& id, const QString& headerVariable)
{
    MCPServer server;
    server.id = id;
    server.name = id;
    server.url = u"https://" + id + u".example/mcp";
    server.headers = {{u"Authorization"_s, headerVariable}};
    return server;
}

// The two optional layers tell three cases apart. An outer nullopt leaves the solution without a
// bot profile, so the persona comes from the tagline; a given text makes a bot profile with that
// text; and an empty text still makes a bot profile, which then yields no persona.
Solution solution(const QString& id, const QString& name, const QString& tagline,
                  std::optional<std::optional<QString>> helpsWith)
{
    Solution made;
    made.id = id;
    made.name = name;
    made.tagline = tagline;
    if (helpsWith) {
        made.bot = Solution::BotProfile{};
        made.bot->helpsWith = *helpsWith;
    }
    return made;
}

// A file that cannot be opened reads as "<missing>", so an absent file and an empty one compare
// differently and one EXPECT_EQ can also check that nothing was written. Opening follows links.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A launch service over a host environment and git home of the test's own, with the fakes.
struct EnvironmentRig {
    // Called from both fixtures' SetUp. A failed ASSERT returns from here, and gtest then skips
    // the test body but still runs TearDown; `forget` can run even then because `keys` is filled
    // by its member initializer and not here.
    void prepare()
    {
        ASSERT_TRUE(folder.isValid());
        // Has to exist before the launch service, whose Deps dereference it further down.
        defaults = std::make_unique<UserDefaults>(folder.filePath(u"defaults.ini"_s));
        // The user's git identity from a home of the test's own.
        const QString home = folder.filePath(u"home"_s);
        ASSERT_TRUE(QDir().mkpath(home));
        QFile gitconfig(home + u"/.gitconfig");
        ASSERT_TRUE(gitconfig.open(QIODevice::WriteOnly));
        gitconfig.write("[user]\n\tname = Ada Tester\n\temail = ada@example.org\n");
        // Closed here so that the buffered text is on disk before GitOps is made over this home.
        gitconfig.close();
        GitSettings git;
        git.home = home;
        adapters::HostEnvironment::Setup setup;
        // Captures the rig and reads hostVariables each time it is called, so a test may insert or
        // remove a host variable after `prepare` and the next build takes the change into account.
        setup.processEnvironment = [this] { return hostVariables; };
        launch = std::make_unique<LaunchService>(LaunchService::Deps{
            .basics = {clock, *defaults},
            .host = std::make_shared<adapters::HostEnvironment>(setup),
            .git = std::make_shared<GitOps>(git),
        });
        // This goes into a real keyring, which outlives the rig and the process; that is why both
        // fixtures take the key out again in TearDown.
        const VaultWrite stored =
            runWithin(keys->setBYOKSecret(u"sk-or-stored"_s, u"OPENROUTER_API_KEY"_s));
        ASSERT_TRUE(stored.stored) << stored.refusal.value_or(QString()).toStdString();
        // Two vaults are in play: provider keys reach the launch service through this binding,
        // while the connectors' tokens come from `vault`, handed over in `ports`.
        launch->ports().vault.bind(keys);
        // One solution for each way to a persona: a tagline without a bot profile, a bot profile
        // whose text is empty, and one whose text holds a line break that must be joined into a
        // single line.
        catalog->solutions = {solution(u"tagline-sol"_s, u"Tagline Co"_s, u"Writes taglines."_s, std::nullopt),
                              solution(u"empty-helps"_s, u"Quiet"_s, u"Has a tagline."_s, u""_s),
                              solution(u"bot-sol"_s, u"Bot"_s, u"Unused."_s, u"Answers\nin two lines."_s)};
    }

    // Makes a fresh struct each time around the same fakes, so a test can swap one port in its own
    // copy, such as `launch` or `hermes`, without changing the rig. The launch service and the
    // clock are plain pointers into the rig, which keeps owning them.
    ContainerEnvironmentPorts ports()
    {
        return {.launch = launch.get(),
                .vault = vault,
                .gateways = gateways,
                .catalog = catalog,
                .hermes = hermes,
                .connectors = connectors,
                .skillPacks = nullptr,
                .hermesProfilesDirectory = folder.filePath(u"hermes-profiles"_s),
                .clock = &clock,
                .endpointURLs = {},
                .stageWorkflow = [this](const QString& name) { calls.append(u"stageWorkflow " + name); },
                .noteDeterministicSpawn = [this](const QString& name) { calls.append(u"deterministic " + name); }};
    }

    // The smallest worker that builds: no packages, solution, servers or extra entries. Each test
    // sets just the fields it is about. The host in ingestURL is also the one expected in the
    // capability URL and in no_proxy.
    static ContainerEnvironmentInput baseInput()
    {
        ContainerEnvironmentInput input;
        input.name = u"box-1"_s;
        input.runtime = u"claude-code"_s;
        input.ingestURL = u"http://host.docker.internal:7777"_s;
        input.engine = sandbox::ContainerEngine::docker;
        return input;
    }

    // Runs from TearDown, which gtest calls even after a failed assertion, so the stored key does
    // not stay behind for the next test.
    void forget() { runWithin(keys->removeBYOKSecret(u"OPENROUTER_API_KEY"_s)); }

    // The input is taken by value, so the caller's copy stays as it was and can be altered in one
    // field for a second build. The temporary ports live to the end of the full expression, that
    // is until runWithin has returned.
    ContainerEnvironment build(ContainerEnvironmentInput input)
    {
        return runWithin(buildContainerEnvironment(ports(), std::move(input)));
    }

    // This computer's environment, as the launch environment reads it.
    QMap<QString, QString> hostVariables{{u"PATH"_s, u"/usr/bin"_s},
                                         {u"SHELL"_s, u"/bin/false"_s},
                                         {u"HOST_ONLY_SECRET"_s, u"never-in-the-box"_s},
                                         {u"ANTHROPIC_API_KEY"_s, u"sk-host"_s}};
    // Members are destroyed in reverse order: of the four declared from here, the launch service
    // goes first, then the defaults and the clock it was given, and the folder with their files is
    // deleted last.
    QTemporaryDir folder;
    // 1'767'000'000 seconds is 2025-12-29T09:20:00Z, the same instant the knowledge test sets and
    // expects in its --ingested-at argument. A fixed time keeps such stamps comparable as text.
    ManualClock clock{Date::fromUnixSeconds(1'767'000'000.0)};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LaunchService> launch;
    // The stored provider keys in the private keyring; taken out again by `forget`.
    std::shared_ptr<CredentialVault> keys = std::make_shared<CredentialVault>();
    // The connectors' sign-in tokens, "tok-" and the connector's id, each asked for recorded.
    std::shared_ptr<RecordingCredentialVault> vault = [] {
        auto tokens = std::make_shared<RecordingCredentialVault>();
        tokens->tokenPrefix = u"tok-"_s;
        return tokens;
    }();
    std::shared_ptr<RecordingGateways> gateways = proxyGateways();
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    // Profile names as given (the test's ids are plain), files written through the box folder.
    std::shared_ptr<RecordingHermesHome> hermes = std::make_shared<RecordingHermesHome>();
    std::shared_ptr<EnvConnectors> connectors = std::make_shared<EnvConnectors>();
    // Notices from the two callbacks in `ports`, in the order they came. They pile up over several
    // builds, so a test that builds twice checks the list before the second build or clears it.
    QStringList calls;
};

class ContainerEnvironmentTest : public quillmar::tests::PrivateKeyringTest, protected EnvironmentRig {
protected:
    void SetUp() override
    {
        // Must come first, because `prepare` writes into the keyring that the base class sets up.
        PrivateKeyringTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function. Without this check
        // `prepare` would still go on to store a key.
        if (!HasFatalFailure())
            prepare();
    }
    void TearDown() override { forget(); }
};

TEST_F(ContainerEnvironmentTest, TheBaseRowsComeInTheirOrder)
{
    ContainerEnvironmentInput input = baseInput();
    input.extraEnvironment = {{u"HOST"_s, u"127.0.0.1"_s}, {u"ANTHROPIC_API_KEY"_s, u""_s}, {u"MY_SETTING"_s, u"on"_s}};
    const AgentEnvironment environment = build(input).environment;
    // Only the model credentials of this computer: the key, never another host variable.
    EXPECT_EQ(environment.value(u"ANTHROPIC_API_KEY"_s), u"sk-host"_s);
    // The host environment is picked from by name and not copied: neither a private variable nor
    // the host's PATH, which would name folders of another file system, may show up in the box.
    EXPECT_FALSE(environment.contains(u"HOST_ONLY_SECRET"_s));
    EXPECT_FALSE(environment.contains(u"PATH"_s));
    // The agent variables with the git identity, the extra entry, the given HOST kept.
    EXPECT_EQ(environment.value(u"RIREZA_SPAWNED_SESSION"_s), u"1"_s);
    EXPECT_EQ(environment.value(u"GIT_AUTHOR_NAME"_s), u"Ada Tester"_s);
    EXPECT_EQ(environment.value(u"MY_SETTING"_s), u"on"_s);
    EXPECT_EQ(environment.value(u"HOST"_s), u"127.0.0.1"_s);
    EXPECT_EQ(environment.value(u"QUILLMAR_CAPABILITY_URL"_s), u"http://host.docker.internal:7777/v1/host/capability"_s);
    // Checks that the recorder's proxy credential is carried, not how the URL around it is put
    // together.
    EXPECT_TRUE(environment.value(u"HTTPS_PROXY"_s).contains(u"proxy-secret"_s));
    // Exactly the host of ingestURL, so the box reaches the app directly and sends other traffic
    // to the proxy.
    EXPECT_EQ(environment.value(u"no_proxy"_s), u"host.docker.internal"_s);
    // No servers, connectors or skills: no sign-in token is fetched and no files are staged.
    EXPECT_TRUE(vault->tokensAsked.isEmpty());
    EXPECT_FALSE(environment.contains(u"QUILLMAR_WORKSPACE_FILES"_s));
    EXPECT_EQ(calls, QStringList{u"stageWorkflow box-1"_s});

    // Without HOST the box serves on every address; without a proxy no proxy variable.
    gateways->egressProxy = false;
    const AgentEnvironment plain = build(baseInput()).environment;
    EXPECT_EQ(plain.value(u"HOST"_s), u"0.0.0.0"_s);
    // Both spellings are checked because programs differ in which one they read; curl, for one,
    // takes http_proxy in lower case only.
    for (const char16_t* variable : {u"HTTP_PROXY", u"HTTPS_PROXY", u"http_proxy", u"https_proxy", u"NO_PROXY", u"no_proxy"})
        EXPECT_FALSE(plain.contains(QString::fromUtf16(variable)));
}

// A keyring that did not answer leaves a box without its agent's key: its registration is told
// why, with the ways to a key; a key that reached it all the same, or a keyring that answered,
// tells nothing.
TEST_F(ContainerEnvironmentTest, AKeyTheKeyringDidNotGiveIsNotedForTheBoxsConversation)
{
    // A launch service of this test's own is needed here: the rig's is bound to the real keyring,
    // whereas this recorder can be told to report trouble.
    auto keyring = std::make_shared<RecordingCredentialVault>();
    // With the host's key gone the keyring is the one source left. The lambda below reads
    // hostVariables when called, so the removal counts.
    hostVariables.remove(u"ANTHROPIC_API_KEY"_s);
    adapters::HostEnvironment::Setup setup;
    setup.processEnvironment = [this] { return hostVariables; };
    LaunchService keyless(LaunchService::Deps{
        .basics = {clock, *defaults},
        .host = std::make_shared<adapters::HostEnvironment>(setup),
        .git = std::make_shared<GitOps>(GitSettings{}),
    });
    keyless.ports().vault.bind(keyring);
    ContainerEnvironmentPorts given = ports();
    // Points at a local object, which lives until the test ends and so outlasts each build in the
    // loop.
    given.launch = &keyless;
    RegistrationNotes& notes = keyless.registrationNotes();
    // `trouble` is what the keyring reports about a failed read, `stored` the keys it returns all
    // the same, and `noted` whether the box's registration must be told.
    struct Case {
        const char* name;
        std::optional<QString> trouble;
        QMap<QString, QString> stored;
        bool noted;
    };
    const QString daemon = u"No keyring daemon (code 5)"_s;
    // Together the rows show that a note needs both conditions: trouble with the keyring and a
    // missing agent key. The second row has the trouble but also the key, the third lacks the key
    // but has no trouble.
    const QList<Case> cases{
        {"no keyring, no key", daemon, {}, true},
        {"a keyring read refused, the key read all the same", daemon, {{u"ANTHROPIC_API_KEY"_s, u"sk-stored"_s}}, false},
        {"the keyring answered without a key", std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyring->trouble = c.trouble;
        keyring->keys = c.stored;
        // An older note is planted before each launch. The rows that expect none therefore prove
        // that the launch clears what an earlier start left, not just that it adds nothing.
        notes.launchTrouble.set(u"box-1"_s, u"left by an earlier start"_s);
        const AgentEnvironment environment = runWithin(buildContainerEnvironment(given, baseInput())).environment;
        // Guards the rows themselves: the key has to be in the box exactly when the recorder held
        // one, or the check of the note would prove nothing.
        EXPECT_EQ(environment.contains(u"ANTHROPIC_API_KEY"_s), !c.stored.isEmpty());
        const std::optional<QString> noted = notes.launchTrouble.take(u"box-1"_s);
        if (!c.noted) {
            EXPECT_EQ(noted, std::nullopt);
            continue;
        }
        ASSERT_TRUE(noted);
        // The keyring's own message is quoted inside the brackets, so here the text runs "did not
        // answer (No keyring daemon (code 5)).".
        EXPECT_TRUE(noted->startsWith(u"The agent key could not be given to this box: the keyring did not answer (" + daemon
                                      + u")."))
            << noted->toStdString();
        EXPECT_TRUE(noted->contains(u"Settings \u25B8 Agent keys"_s));
        EXPECT_TRUE(noted->contains(u"scripts/with-keyring"_s));
    }
}

// The model servers this computer's own environment names reach the box through the proxy:
// one on loopback under the proxy's name for it, one on the local network as it is, each
// granted on its port alone; a public one is left to the policy, and a base URL the launch's
// extra entries bring is granted nothing.
TEST_F(ContainerEnvironmentTest, TheModelServersOfThisComputerAreGrantedThroughTheProxy)
{
    // One server of each kind: loopback, local network and public. They are added after `prepare`,
    // which works because the host environment is read at launch.
    hostVariables.insert(u"ANTHROPIC_BASE_URL"_s, u"http://127.0.0.1:8123/anthropic"_s);
    hostVariables.insert(u"OPENAI_BASE_URL"_s, u"http://192.168.1.20:11434/v1"_s);
    hostVariables.insert(u"GOOGLE_GEMINI_BASE_URL"_s, u"https://gemini.example.com"_s);
    const AgentEnvironment environment = build(baseInput()).environment;
    EXPECT_EQ(environment.value(u"ANTHROPIC_BASE_URL"_s), u"http://models.quillmar.internal:8123/anthropic"_s);
    EXPECT_EQ(environment.value(u"OPENAI_BASE_URL"_s), u"http://192.168.1.20:11434/v1"_s);
    EXPECT_EQ(environment.value(u"GOOGLE_GEMINI_BASE_URL"_s), u"https://gemini.example.com"_s);
    const QList<egress::PinnedEndpoint> expected{{u"models.quillmar.internal"_s, 8123, u"127.0.0.1"_s},
                                                 {u"192.168.1.20"_s, 11434, u"192.168.1.20"_s}};
    EXPECT_EQ(gateways->egressPinned.value(u"box-1"_s), expected);
    // If the name were listed here, clients would try to reach it directly and pass by the proxy,
    // which alone can resolve it.
    EXPECT_FALSE(environment.value(u"NO_PROXY"_s).contains(u"models.quillmar.internal"_s));

    // Without a proxy listening the variables stay as this computer has them.
    gateways->egressProxy = false;
    // The new name would lead nowhere with no proxy to answer for it, so the URL is left as it
    // was.
    EXPECT_EQ(build(baseInput()).environment.value(u"ANTHROPIC_BASE_URL"_s), u"http://127.0.0.1:8123/anthropic"_s);

    gateways->egressProxy = true;
    ContainerEnvironmentInput input = baseInput();
    // A second name keeps these grants apart from the ones already recorded for box-1.
    input.name = u"box-2"_s;
    // The extra entry takes the place of the host's own ANTHROPIC_BASE_URL. It is passed on
    // unchanged and not granted, so a launch request cannot open a port of this computer, here 22,
    // by naming it as a model server.
    input.extraEnvironment = {{u"ANTHROPIC_BASE_URL"_s, u"http://localhost:22"_s}};
    const AgentEnvironment extra = build(input).environment;
    EXPECT_EQ(extra.value(u"ANTHROPIC_BASE_URL"_s), u"http://localhost:22"_s);
    EXPECT_EQ(gateways->egressPinned.value(u"box-2"_s), expected.mid(1));
}

TEST_F(ContainerEnvironmentTest, SetupListsOnlyWhenInstallingAtBoot)
{
    ContainerEnvironmentInput input = baseInput();
    // Packages keep the order given and are joined by single spaces, so these two become "git
    // curl".
    input.aptPackages = {u"git"_s, u"curl"_s};
    input.npmPackages = {u"typescript"_s};
    input.toolchains = {Toolchain{.kind = Toolchain::Kind::rust, .version = u"1.93.0"_s},
                        Toolchain{.kind = Toolchain::Kind::go, .version = u"1.26"_s}};
    input.installAtBoot = true;
    const AgentEnvironment onBase = build(input).environment;
    EXPECT_EQ(onBase.value(u"QUILLMAR_SETUP_APT"_s), u"git curl"_s);
    EXPECT_EQ(onBase.value(u"QUILLMAR_SETUP_NPM"_s), u"typescript"_s);
    // No pip packages were given: the variable is left out and not set to an empty text.
    EXPECT_FALSE(onBase.contains(u"QUILLMAR_SETUP_PIP"_s));
    EXPECT_EQ(onBase.value(u"QUILLMAR_TOOLCHAINS"_s), u"rust@1.93.0 go@1.26"_s);

    // Just the flag changes while the lists stay filled, so the second build proves that the lists
    // alone do not bring the variables.
    input.installAtBoot = false;
    const AgentEnvironment baked = build(input).environment;
    for (const char16_t* variable : {u"QUILLMAR_SETUP_APT", u"QUILLMAR_SETUP_PIP", u"QUILLMAR_SETUP_NPM", u"QUILLMAR_TOOLCHAINS"})
        EXPECT_FALSE(baked.contains(QString::fromUtf16(variable)));
}

TEST_F(ContainerEnvironmentTest, HermesProfileVariablesPersonaMountAndModel)
{
    const QString profiles = folder.filePath(u"hermes-profiles"_s);
    // One row for each way a Hermes launch can go. `soul` is expected in the variable and, with a
    // line feed added, in SOUL.md. `hermesCalls` is the exact sequence, persona before
    // configuration; the last word of a writeConfig entry tells a pinned model ("forced") from the
    // fallback ("default"). The runtime is spelled in several letter cases on purpose, as the
    // match must ignore case.
    const struct {
        const char* label;
        QString runtime;
        std::optional<QString> solutionID;
        AgentEnvironment extra;
        std::optional<QString> soul;
        bool catalogAsked;
        bool mounted;
        QStringList hermesCalls;
    } cases[] = {
        {"HERMES with an empty solution id", u"HERMES"_s, u""_s, {}, std::nullopt, false, false, {}},
        {"a persona from the extra entries: no catalog lookup", u"hermes"_s, u"sol-a"_s,
         {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Ada."_s}}, u"You are Ada."_s, false, true,
         {u"writeSoul You are Ada."_s, u"writeConfig openrouter router-default default"_s}},
        {"a solution without a bot profile: its tagline", u"Hermes"_s, u"tagline-sol"_s, {},
         u"You are Tagline Co. Writes taglines."_s, true, true,
         {u"writeSoul You are Tagline Co. Writes taglines."_s, u"writeConfig openrouter router-default default"_s}},
        {"a bot profile with an empty helpsWith: no persona", u"hermes"_s, u"empty-helps"_s, {}, std::nullopt, true, true,
         {u"writeConfig openrouter router-default default"_s}},
        {"a catalog persona over two lines becomes one", u"hermes"_s, u"bot-sol"_s, {},
         u"You are Bot. Answers in two lines."_s, true, true,
         {u"writeSoul You are Bot. Answers in two lines."_s, u"writeConfig openrouter router-default default"_s}},
        {"a local model: the persona but no configuration", u"hermes"_s, u"sol-b"_s,
         {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Bea."_s}, {u"QUILLMAR_LOCAL_MODEL_URL"_s, u"http://host.docker.internal:11434/v1"_s}},
         u"You are Bea."_s, false, true, {u"writeSoul You are Bea."_s}},
        {"a pinned model is forced", u"hermes"_s, u"sol-c"_s, {{u"HERMES_MODEL"_s, u"  pinned/model  "_s}}, std::nullopt,
         true, true, {u"writeConfig openrouter pinned/model forced"_s}},
        {"a blank model pin gives the default", u"hermes"_s, u"sol-d"_s, {{u"HERMES_MODEL"_s, u"   "_s}}, std::nullopt,
         true, true, {u"writeConfig openrouter router-default default"_s}},
        {"a solution id of spaces: the variable, no profile name", u"hermes"_s, u"   "_s, {}, std::nullopt, true, false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The recorders belong to the rig and are shared by all rows, so what the previous row
        // left has to go first.
        catalog->snapshots = 0;
        hermes->log->clear();
        ContainerEnvironmentInput input = baseInput();
        input.runtime = c.runtime;
        input.solutionID = c.solutionID;
        input.extraEnvironment = c.extra;
        const ContainerEnvironment built = build(input);
        // The runtime is Hermes in each row, so the solution id alone decides. An id of three
        // spaces is not empty and still sets the variable, though it gives no usable folder name
        // and so no mount.
        const bool hermesWorker = c.solutionID && !c.solutionID->isEmpty();
        EXPECT_EQ(built.environment.value(u"QUILLMAR_HERMES_PROFILE"_s, u"<none>"_s),
                  hermesWorker ? *c.solutionID : u"<none>"_s);
        EXPECT_EQ(built.environment.value(u"QUILLMAR_HERMES_SOUL"_s, u"<none>"_s), c.soul.value_or(u"<none>"_s));
        // Asks whether the catalog was consulted, not how often. A persona in the extra entries
        // makes the lookup needless; a model pin does not.
        EXPECT_EQ(catalog->snapshots > 0, c.catalogAsked);
        EXPECT_EQ(*hermes->log, c.hermesCalls);
        if (c.mounted) {
            const QString id = *c.solutionID;
            // The form is host folder, colon, folder in the box: for sol-a the mount ends in
            // /hermes-profiles/sol-a:/root/.hermes/profiles/sol-a.
            EXPECT_EQ(built.profileMount, profiles + u'/' + id + u":/root/.hermes/profiles/" + id);
            // The mounted rows all have different ids, so a SOUL.md from an earlier row cannot
            // stand in for one this row failed to write. Without a persona the file must not exist
            // at all.
            EXPECT_EQ(fileBytes(profiles + u'/' + id + u"/SOUL.md"),
                      c.soul ? c.soul->toUtf8() + '\n' : QByteArray("<missing>"));
        } else {
            EXPECT_EQ(built.profileMount, std::nullopt);
        }
    }
}

TEST_F(ContainerEnvironmentTest, TheProgramsOwnProfilesFillABoxedHermesProfile)
{
    const QString profiles = folder.filePath(u"hermes-profiles"_s);
    ContainerEnvironmentPorts own = ports();
    // Replaces the recorder in this copy of the ports, so the files below are written by the real
    // profile code.
    own.hermes = std::make_shared<HermesProfiles>();
    ContainerEnvironmentInput input = baseInput();
    input.runtime = u"hermes"_s;
    // The space matters: the variable keeps the id as it was given, while the folder and the mount
    // use Release-Bot.
    input.solutionID = u"Release Bot"_s;
    input.extraEnvironment = {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Ada."_s}};
    const ContainerEnvironment built = runWithin(buildContainerEnvironment(own, input));
    EXPECT_EQ(built.environment.value(u"QUILLMAR_HERMES_PROFILE"_s), u"Release Bot"_s);
    EXPECT_EQ(built.profileMount, profiles + u"/Release-Bot:/root/.hermes/profiles/Release-Bot"_s);
    const QString profile = profiles + u"/Release-Bot"_s;
    EXPECT_EQ(fileBytes(profile + u"/SOUL.md"_s), QByteArray("You are Ada.\n"));
    // The escaped bytes are the UTF-8 form of the dash in the header, spelled out so that the
    // comparison is made on bytes.
    const QByteArray header = "# written by Quillmar \xe2\x80\x94 a model pin or default; edit in the app, not here\n";
    EXPECT_EQ(fileBytes(profile + u"/config.yaml"_s),
              header + "model:\n  provider: \"openrouter\"\n  default: \"anthropic/claude-haiku-4-5\"\n");

    // The next start keeps the persona written and takes a pinned model.
    input.extraEnvironment = {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Bea."_s}, {u"HERMES_MODEL"_s, u" my/model "_s}};
    // The two files are treated differently on a second start. An existing SOUL.md stays, even
    // though another persona is offered, while config.yaml is written again.
    EXPECT_TRUE(runWithin(buildContainerEnvironment(own, input)).profileMount);
    EXPECT_EQ(fileBytes(profile + u"/SOUL.md"_s), QByteArray("You are Ada.\n"));
    // The pin is trimmed on its way into the file: " my/model " with its outer spaces arrives as
    // my/model.
    EXPECT_EQ(fileBytes(profile + u"/config.yaml"_s), header + "model:\n  provider: \"openrouter\"\n  default: \"my/model\"\n");
}

TEST_F(ContainerEnvironmentTest, AProfileFolderThatCannotBeMadeBootsWithAnEphemeralHome)
{
    // The profiles folder is a file: nothing can be made below it.
    const QString profiles = folder.filePath(u"hermes-profiles"_s);
    // Opening for writing creates an empty file. Making a folder below a file fails for root too,
    // which a folder without write permission would not guarantee.
    QFile blocker(profiles);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Has to exist before the build so that it catches the line logged there.
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    ContainerEnvironmentInput input = baseInput();
    input.runtime = u"hermes"_s;
    input.solutionID = u"sol-a"_s;
    input.extraEnvironment = {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Ada."_s}};
    const ContainerEnvironment built = build(input);
    // A missing folder does not stop the launch: the mount is left out, and the box still gets the
    // profile name and the persona through its variables.
    EXPECT_EQ(built.profileMount, std::nullopt);
    EXPECT_EQ(built.environment.value(u"QUILLMAR_HERMES_PROFILE"_s), u"sol-a"_s);
    EXPECT_EQ(built.environment.value(u"QUILLMAR_HERMES_SOUL"_s), u"You are Ada."_s);
    // With no folder there is nothing to write into, so the Hermes home must not have been called.
    EXPECT_TRUE(hermes->log->isEmpty());
    // QStringList::contains compares whole entries, so this pins the complete line: its level, the
    // box, the path and the reason.
    EXPECT_TRUE(log.lines.contains(u"critical spawn box-1: couldn't create the Hermes home " + profiles
                                   + u"/sol-a \u2014 booting with an ephemeral one: "
                                     u"the folder for Hermes profiles could not be made"))
        << log.lines.join(u'\n').toStdString();
}

TEST_F(ContainerEnvironmentTest, LinksABoxLeftInItsProfileAreNeverWrittenThrough)
{
    const QString profiles = folder.filePath(u"hermes-profiles"_s);
    // Stands for a file of the user's outside the profiles folder; it must be unchanged after both
    // launches.
    const QString target = folder.filePath(u"users-file"_s);
    {
        // The enclosing block closes the file, so its text is on disk before anything is launched.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own text");
    }
    // SOUL.md and config.yaml as links in an existing profile folder.
    ASSERT_TRUE(QDir().mkpath(profiles + u"/sol-a"));
    // QFile::link takes the existing file first and the new link second: SOUL.md in the profile
    // now leads to the file outside.
    ASSERT_TRUE(QFile::link(target, profiles + u"/sol-a/SOUL.md"));
    ASSERT_TRUE(QFile::link(target, profiles + u"/sol-a/config.yaml"));
    ContainerEnvironmentInput input = baseInput();
    input.runtime = u"hermes"_s;
    input.solutionID = u"sol-a"_s;
    input.extraEnvironment = {{u"QUILLMAR_HERMES_SOUL"_s, u"You are Ada."_s}};
    // The folder itself is real, so it is still mounted; just the two entries in it are links.
    EXPECT_TRUE(build(input).profileMount);
    // Both writes were attempted, the persona and the configuration. The check of the target at
    // the end therefore shows that they did not go through the links, and not that they were never
    // tried.
    EXPECT_EQ(hermes->log->size(), 2);

    // The profile folder itself a link to a folder elsewhere: no mount, nothing written.
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, profiles + u"/sol-b"));
    hermes->log->clear();
    input.solutionID = u"sol-b"_s;
    // Mounting a linked folder would hand the box whatever the link points to, so the launch goes
    // on without a mount.
    EXPECT_EQ(build(input).profileMount, std::nullopt);
    EXPECT_TRUE(hermes->log->isEmpty());

    // Checked last, so that it covers both launches.
    EXPECT_EQ(fileBytes(target), QByteArray("the user's own text"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(ContainerEnvironmentTest, ExtraEntriesTheBoxMayNotGetAreDroppedByName)
{
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    ContainerEnvironmentInput input = baseInput();
    // Each entry is refused for a reason of its own. In a NAME=value line the name A=B would be
    // read as A with the value "B=equals-value", and the line break in MULTI_LINE would start a
    // second entry called two. The others would change how programs are loaded or found, or
    // replace addresses the app sets itself.
    input.extraEnvironment = {{u""_s, u"empty-name-value"_s},
                              {u"A=B"_s, u"equals-value"_s},
                              {u"LD_PRELOAD"_s, u"/tmp/evil.so"_s},
                              {u"QUILLMAR_INGEST_URL"_s, u"http://evil.example"_s},
                              {u"QUILLMAR_CAPABILITY_URL"_s, u"http://evil.example/cap"_s},
                              {u"PATH"_s, u"/evil/bin"_s},
                              {u"MULTI_LINE"_s, u"one\ntwo=evil"_s},
                              {u"KEPT"_s, u"plain"_s}};
    const AgentEnvironment environment = build(input).environment;
    EXPECT_EQ(environment.value(u"KEPT"_s), u"plain"_s);
    for (const QString& name : {u"LD_PRELOAD"_s, u"QUILLMAR_INGEST_URL"_s, u"PATH"_s, u"MULTI_LINE"_s, u"A=B"_s, u""_s})
        EXPECT_FALSE(environment.contains(name)) << name.toStdString();
    // This name is refused too but cannot be checked by absence, because the launch sets the
    // variable itself; its own value has to have survived.
    EXPECT_EQ(environment.value(u"QUILLMAR_CAPABILITY_URL"_s), u"http://host.docker.internal:7777/v1/host/capability"_s);

    const QString lines = log.lines.join(u'\n');
    for (const char16_t* name : {u"LD_PRELOAD", u"QUILLMAR_INGEST_URL", u"QUILLMAR_CAPABILITY_URL", u"PATH", u"A=B"})
        EXPECT_TRUE(lines.contains(u"extra environment entry refused: " + QString::fromUtf16(name))) << lines.toStdString();
    // Worded differently from the refusals above because the name is acceptable here and the value
    // is the trouble.
    EXPECT_TRUE(lines.contains(u"extra environment entry MULTI_LINE dropped: its value holds a line break"_s));
    // Names only: no value reaches a log line.
    for (const QString& value : input.extraEnvironment.values()
                                    + QStringList{environment.value(u"ANTHROPIC_API_KEY"_s), environment.value(u"HTTPS_PROXY"_s)})
        EXPECT_FALSE(lines.contains(value)) << value.toStdString();
}

TEST_F(ContainerEnvironmentTest, ServersAndConnectorsGetTheirTokensAndWorkspaceFiles)
{
    MCPServer givenDocs = remoteServer(u"docs"_s, QString());
    // Without headers this server needs no token, which makes it the one that can appear in the
    // workspace files below.
    givenDocs.headers.clear();
    MCPServer connectedDocs = givenDocs;
    // Same id, different URL: the URL found in the file tells which of the two was used.
    connectedDocs.url = u"https://connected-docs.example/mcp"_s;
    connectors->servers = {remoteServer(u"linear"_s, u"LINEAR_AUTH"_s), remoteServer(u"notion"_s, u"NOTION_AUTH"_s),
                           connectedDocs};
    ContainerEnvironmentInput input = baseInput();
    input.mcpServers = {givenDocs};
    // A header variable the environment holds already is not fetched.
    input.extraEnvironment = {{u"NOTION_AUTH"_s, u"Bearer mine"_s}};
    const AgentEnvironment environment = build(input).environment;
    // Just one token is asked for. The value for notion is already in the environment, and docs
    // has no header to fill.
    EXPECT_EQ(vault->tokensAsked, QStringList{u"linear"_s});
    // The launch adds the "Bearer " scheme in front of the recorder's token, "tok-" and the
    // connector's id.
    EXPECT_EQ(environment.value(u"LINEAR_AUTH"_s), u"Bearer tok-linear"_s);
    EXPECT_EQ(environment.value(u"NOTION_AUTH"_s), u"Bearer mine"_s);

    // The given server wins over the connected one of its id. The servers that draw header
    // variables no grant covers are left out of the files by the landed credential rule.
    const QString text = environment.value(u"QUILLMAR_WORKSPACE_FILES"_s);
    // Has to be a single line, since a value holding a line break cannot pass through an env file
    // as one entry.
    EXPECT_FALSE(text.contains(u'\n'));
    const QJsonObject files = QJsonDocument::fromJson(text.toUtf8()).object();
    ASSERT_TRUE(files.contains(u".mcp.json"_s)) << text.toStdString();
    // The JSON is nested: the outer object maps a file's name to its text, and that text is JSON
    // again, so it is parsed a second time.
    const QJsonObject servers =
        QJsonDocument::fromJson(files.value(u".mcp.json"_s).toString().toUtf8()).object().value(u"mcpServers"_s).toObject();
    EXPECT_EQ(servers.keys(), QStringList{u"docs"_s});
    EXPECT_EQ(servers.value(u"docs"_s).toObject().value(u"url"_s).toString(), u"https://docs.example/mcp"_s);
}

// A connector signed in to the OAuth fake, through the runtime's own connectors owner and
// keyring vault: the box is handed its server with the stored bearer, and once the token is
// about to expire the next launch refreshes it once and carries the new one.
TEST_F(ContainerEnvironmentTest, AConnectedServerReachesTheBoxWithItsBearerRefreshedWhenDue)
{
    testing::OAuthFake fake;
    // The same refresh token as in the stored record below, so that the fake knows the one a
    // launch will present.
    fake.lastRefreshToken = u"refresh-0"_s;
    MCPConnectorList list(*defaults, nullptr);
    // Saved in the rig's defaults, the ones ConnectedServers is built over further down.
    list.saveDefinitions({{u"wiki"_s, u"Wiki"_s, fake.url(u"/mcp"_s), fake.clientID, {}}});
    const QString account = MCPConnectorList::connectionAccount(u"wiki"_s);
    // The sign-in is put in place as a finished record, with no browser step. Its expiry is
    // counted from the system clock because neither the vault nor ConnectedServers is handed the
    // rig's manual clock here.
    MCPConnection record{.connectorID = u"wiki"_s, .resourceURL = fake.url(u"/mcp"_s), .clientID = fake.clientID,
                         .clientSecret = std::nullopt, .authorizationEndpoint = fake.url(u"/authorize"_s),
                         .tokenEndpoint = fake.url(u"/token"_s), .resource = fake.url(u"/mcp"_s),
                         .accessToken = u"access-signed-in"_s, .refreshToken = u"refresh-0"_s,
                         .expiresAt = SystemClock::shared().now().addingSeconds(3600)};
    ConnectorKeychain keyring;
    ASSERT_TRUE(runWithin(keyring.write(account, record.storedForm())));

    ContainerEnvironmentPorts given = ports();
    given.connectors = std::make_shared<ConnectedServers>(*defaults);
    // The rig's real vault takes the place of the recording one, so the token is read from the
    // record just written to the keyring.
    given.vault = keys;
    // Each call is a complete launch, so calling it twice shows whether the second one finds what
    // the first one stored.
    const auto launchVariable = [&] {
        return runWithin(buildContainerEnvironment(given, baseInput())).environment.value(u"MCP_TOKEN_WIKI"_s);
    };
    const AgentEnvironment first = runWithin(buildContainerEnvironment(given, baseInput())).environment;
    EXPECT_EQ(first.value(u"MCP_TOKEN_WIKI"_s), u"Bearer access-signed-in"_s);
    // The worker's MCP file names the server with the bearer in its header.
    const QJsonObject files =
        QJsonDocument::fromJson(first.value(u"QUILLMAR_WORKSPACE_FILES"_s).toUtf8()).object();
    const QJsonObject wiki = QJsonDocument::fromJson(files.value(u".mcp.json"_s).toString().toUtf8())
                                 .object()
                                 .value(u"mcpServers"_s)
                                 .toObject()
                                 .value(u"wiki"_s)
                                 .toObject();
    EXPECT_EQ(wiki.value(u"url"_s).toString(), fake.url(u"/mcp"_s)) << files.value(u".mcp.json"_s).toString().toStdString();
    EXPECT_EQ(wiki.value(u"headers"_s).toObject().value(u"Authorization"_s).toString(), u"Bearer access-signed-in"_s);
    // With an hour left the token is used as stored, without asking the token endpoint.
    EXPECT_EQ(fake.refreshGrants, 0);

    // Thirty seconds left: not expired yet, but close enough that a box started now would soon
    // hold a dead token. Writing under the same account replaces the earlier record.
    record.expiresAt = SystemClock::shared().now().addingSeconds(30);
    ASSERT_TRUE(runWithin(keyring.write(account, record.storedForm())));
    EXPECT_EQ(launchVariable(), u"Bearer "_s + fake.lastAccessToken);
    EXPECT_EQ(launchVariable(), u"Bearer "_s + fake.lastAccessToken);
    // One refresh over two launches means that the first stored the renewed token and the second
    // used it. A second refresh would show that the result had been lost.
    EXPECT_EQ(fake.refreshGrants, 1);
    // `forget` takes out just the provider key, so this record is removed here.
    runWithin(keyring.remove(account));
}

TEST_F(ContainerEnvironmentTest, AKnowledgeRebuildRunsTheIngestInPlaceOfTheAgent)
{
    const QString at = u"2025-12-29T09:20:00Z"_s;
    // Set from the same text that is expected as the --ingested-at value, so the clock and the
    // expectation cannot drift apart.
    clock.set(*dates::parseIso8601Seconds(at));
    // The order is part of the expectation: the output folder, then each source after --from in
    // the order given, then the options and the time stamp.
    const QJsonArray rebuildArguments{u"knowledge"_s, u"/app/outbox/knowledge"_s, u"--from"_s, u"/app/sources/a.pdf"_s,
                                      u"/app/sources/b.md"_s, u"--ocr"_s, u"auto"_s, u"--embedder"_s, u"auto"_s,
                                      u"--ingested-at"_s, at};
    // A prompt waiting for the agent. A rebuild runs no agent, so the prompt must be gone
    // afterwards, or it would be delivered to a conversation nobody answers.
    launch->registrationNotes().prompt.set(u"box-1"_s, u"Summarise."_s);
    ContainerEnvironmentInput input = baseInput();
    input.rebuildSources = QStringList{u"/app/sources/a.pdf"_s, u"/app/sources/b.md"_s};
    // Given together with rebuild sources on purpose: the rebuild wins, and no prebuild variable
    // may appear.
    input.prebuildDocuments = QStringList{u"/app/inbox/c.txt"_s};
    input.verifyGates = u"[\n  {\"command\": \"test\", \"args\": [\"-f\", \"out.md\"]}\n]"_s;
    const AgentEnvironment rebuild = build(input).environment;
    EXPECT_EQ(rebuild.value(u"QUILLMAR_RUNTIME_PARSER"_s), u"tool-progress"_s);
    EXPECT_EQ(rebuild.value(u"QUILLMAR_RUNTIME_CMD"_s), u"leafmill"_s);
    // Parsed before comparing, so that the spacing of the JSON does not matter, just the arguments
    // and their order.
    EXPECT_EQ(QJsonDocument::fromJson(rebuild.value(u"QUILLMAR_RUNTIME_ARGS"_s).toUtf8()).array(), rebuildArguments);
    EXPECT_FALSE(rebuild.contains(u"QUILLMAR_PREBUILD_CMD"_s));
    EXPECT_FALSE(rebuild.contains(u"QUILLMAR_PREBUILD_ARGS"_s));
    EXPECT_EQ(calls, (QStringList{u"stageWorkflow box-1"_s, u"deterministic box-1"_s}));
    EXPECT_FALSE(launch->registrationNotes().prompt.contains(u"box-1"_s));
    // The gates as one line of compact JSON.
    EXPECT_EQ(rebuild.value(u"QUILLMAR_VERIFY_GATES"_s), u"[{\"args\":[\"-f\",\"out.md\"],\"command\":\"test\"}]"_s);

    calls.clear();
    // Planted again, because the rebuild took the first one away.
    launch->registrationNotes().prompt.set(u"box-1"_s, u"Summarise."_s);
    // A list that is present but empty does not count as a rebuild, so the documents given for the
    // prebuild now take effect.
    input.rebuildSources = QStringList{};
    input.verifyGates = std::nullopt;
    const AgentEnvironment prebuild = build(input).environment;
    // A prebuild runs beside the agent and does not replace it. That is why the runtime command
    // stays unset, the launch is not noted as deterministic, and the prompt is still waiting at
    // the end.
    EXPECT_EQ(prebuild.value(u"QUILLMAR_PREBUILD_CMD"_s), u"leafmill"_s);
    EXPECT_EQ(QJsonDocument::fromJson(prebuild.value(u"QUILLMAR_PREBUILD_ARGS"_s).toUtf8()).array(),
              (QJsonArray{u"knowledge"_s, u"/app/outbox/knowledge"_s, u"--from"_s, u"/app/inbox/c.txt"_s, u"--ocr"_s,
                          u"auto"_s, u"--embedder"_s, u"auto"_s, u"--ingested-at"_s, at}));
    EXPECT_FALSE(prebuild.contains(u"QUILLMAR_RUNTIME_CMD"_s));
    EXPECT_FALSE(prebuild.contains(u"QUILLMAR_VERIFY_GATES"_s));
    EXPECT_EQ(calls, QStringList{u"stageWorkflow box-1"_s});
    EXPECT_TRUE(launch->registrationNotes().prompt.contains(u"box-1"_s));
}

// The whole map, catalog persona with its line breaks among it, handed to a real container
// through the landed sandbox's env file.
class ContainerEnvironmentPodman : public sandboxtest::PodmanFixture, protected EnvironmentRig {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function, so
        // without this check a key would be stored for a test that is not going to run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // This fixture derives from PodmanFixture and not from PrivateKeyringTest, so it makes its
        // own check for a private keyring. GTEST_FAIL returns at once, before `prepare` can write.
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        prepare();
    }
    void TearDown() override
    {
        forget();
        PodmanFixture::TearDown();
    }
};

TEST_F(ContainerEnvironmentPodman, EveryValueArrivesInTheBoxByteForByte)
{
    ContainerEnvironmentInput input = baseInput();
    input.runtime = u"hermes"_s;
    input.solutionID = u"bot-sol"_s;
    // QUOTED collects what a shell or a quoting parser would change: both kinds of quotes, $HOME,
    // a backslash followed by n, an equals sign and a letter outside ASCII. MULTI holds a real
    // line break and must be dropped.
    input.extraEnvironment = {{u"QUOTED"_s, u"a \"b\" 'c' $HOME \\n = ü"_s}, {u"MULTI"_s, u"x\ny"_s}};
    input.aptPackages = {u"git"_s, u"curl"_s};
    input.installAtBoot = true;
    input.prebuildDocuments = QStringList{u"/app/inbox/a b.pdf"_s};
    const ContainerEnvironment environment = build(input);
    // Fatal, because reading the container's output line by line depends on it: the catalog's
    // "Answers\nin two lines." has to be on one line by now.
    ASSERT_EQ(environment.environment.value(u"QUILLMAR_HERMES_SOUL"_s), u"You are Bot. Answers in two lines."_s);

    const auto sandbox = sandbox::ContainerSandbox(m_podman, process::CommandRunner::live(),
                                                   sandbox::ContainerCommands::podman());
    sandbox::ContainerRunSpec spec;
    spec.image = m_image;
    spec.name = m_run + u"-env";
    spec.environment = environment.environment;
    // Prints the environment the container's process really received, then ends.
    spec.command = {u"env"_s};
    // Given a minute, since a real container has to start and finish within it.
    const QString printed = runWithin(sandbox.run(spec), std::chrono::seconds(60));
    QMap<QString, QString> inside;
    // One line is one variable, which holds because the launch lets no value with a line break
    // through.
    for (const QString& line : printed.split(u'\n')) {
        // The first equals sign ends the name; later ones belong to the value, as in QUOTED. Lines
        // without a name, such as the empty one after the last line feed, are passed over.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            inside.insert(line.left(equals), line.mid(equals + 1));
    }
    // Compared in one direction only: the container adds variables of its own, so extra ones
    // inside are no failure.
    for (auto entry = environment.environment.cbegin(); entry != environment.environment.cend(); ++entry)
        EXPECT_EQ(inside.value(entry.key(), u"<missing>"_s), entry.value()) << entry.key().toStdString();
    // The loop above cannot notice this one, since the dropped entry is not in the map it goes
    // through.
    EXPECT_FALSE(inside.contains(u"MULTI"_s));
}

} // namespace
} // namespace quillmar::runtime::tests
