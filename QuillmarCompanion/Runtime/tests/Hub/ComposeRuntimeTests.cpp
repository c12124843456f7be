// Composition of the runtime: every port bound once, the initial state and settings of the
// initialiser, the appearance setting and the headless program.

#include "HubFixture.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetWiring.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewaysWiring.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeCurationService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchWiring.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxWiring.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Hub/CatalogMirrorBinding.h"
#include "QuillmarCompanion/Runtime/Hub/CompanionAppearance.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Status/StatusWiring.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionWiring.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

#include "QuillmarCore/Policy/PolicyEngine.h"

#include "models/Catalog/VisionModelPin.h"

#include "protocol/Crypto/SecureRandom.h"

#include "support/HostOwnerFakes.h"
#include "support/RecordingPairingCentre.h"
#include "support/RecordingSquads.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

// Composing must leave no port open, and a port that is bound must refuse another owner, even one
// of the right type. Otherwise a later bind could silently redirect a service that is already in
// use.
TEST(ComposeRuntime, BindsEveryPortOnceAndRefusesASecondBind)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();

    // A port added to a service but forgotten in the composition shows up here by name.
    EXPECT_EQ(runtime->unboundPorts(), QStringList());
    try {
        // Reaching the next line means that nothing was thrown; FAIL() then ends the test.
        runtime->status().ports().listenState.bind(runtime->devices());
        FAIL() << "a second bind was accepted";
    } catch (const WiringError& error) {
        // boundTwice is a code of its own, apart from the unbound code used for a port that was
        // never given an owner.
        EXPECT_EQ(error.code(), WiringErrorCode::boundTwice);
        EXPECT_TRUE(error.message().contains(u"StatusService.listenState"));
    }
    try {
        // The same rule holds for the stores, whose port takes a shared factory instead of a
        // reference to a service.
        runtime->stores().ports().catalogMirrors.bind(std::make_shared<RecordingCatalogMirrorFactory>());
        FAIL() << "a second bind was accepted";
    } catch (const WiringError& error) {
        EXPECT_TRUE(error.message().contains(u"RuntimeStores.catalogMirrors"));
    }
}

TEST(ComposeRuntime, AServiceReadThroughAnUnboundPortThrowsNamingIt)
{
    ManualClock clock;
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    // Built by hand with just a clock and settings, so its ports are all still open.
    StatusService status(StatusService::Deps{.basics = {clock, defaults}});

    // The lists are compared in order, so moving a port within the service's listing changes this
    // expectation.
    EXPECT_EQ(status.unboundPorts(),
              (QStringList{QStringLiteral("StatusService.listenState"), QStringLiteral("StatusService.runtimeFacts"),
                           QStringLiteral("StatusService.broadcaster"), QStringLiteral("StatusService.usageLedger")}));
    try {
        (void)status.statusText();
        FAIL() << "an unbound port was read";
    } catch (const WiringError& error) {
        // Four ports are open but the message names listenState, the first one statusText() comes
        // to. A change in the order of its reads can change the name reported.
        EXPECT_EQ(error.code(), WiringErrorCode::unbound);
        EXPECT_TRUE(error.message().contains(u"StatusService.listenState"));
    }
}

// A service's wiring function binds every port the service has; a need it is not given is
// refused there, naming the port, before anything reads through it.
TEST(ComposeRuntime, AWiringFunctionBindsEveryPortAndRefusesANeedLeftOutByName)
{
    RuntimeFixture fixture;
    // The composed runtime lends its real services as needs for the separate services built below.
    // It has to outlive them, as it does by being declared first.
    auto runtime = fixture.compose();
    const ServiceBasics basics{fixture.clock, *fixture.defaults};
    // A function and not a value, because wiring takes the needs over: every call gives a complete
    // new set, from which a case can take one need away.
    const auto statusNeeds = [&] {
        return StatusNeeds{
            .listenState = runtime->devices(),
            .runtimeFacts = std::make_shared<FakeRuntimeFacts>(),
            .broadcaster = borrowed<IBroadcaster>(runtime->devices()),
            .usageLedger = std::make_shared<RecordingUsageLedger>(),
        };
    };
    // Also complete when returned, mixing services of the runtime with fakes for what the test
    // does not look at.
    const auto fleetNeeds = [&] {
        return FleetNeeds{
            .stores = runtime->stores(),
            .approvals = runtime->approvals(),
            .broadcaster = borrowed<IBroadcaster>(runtime->devices()),
            .captureCases = std::make_shared<FakeCaptureCases>(std::make_shared<QStringList>()),
            .snapshotSources = std::make_shared<FakeSnapshotSources>(),
            .identity = std::make_shared<FakeIdentity>(),
            .followUp = borrowed<IEventFollowUp>(runtime->supervision()),
        };
    };

    // The complete sets are wired first. That they succeed shows that the refusals below come from
    // the one need set to null.
    StatusService status(StatusService::Deps{.basics = basics});
    wireStatus(status, statusNeeds());
    EXPECT_EQ(status.unboundPorts(), QStringList());
    FleetService fleet(FleetService::Deps{.basics = basics});
    wireFleet(fleet, fleetNeeds());
    EXPECT_EQ(fleet.unboundPorts(), QStringList());

    // Pairs the port name expected in the error with a function that builds a new service and
    // wires it with that need missing. A new service is required because a port accepts one bind
    // only.
    const struct {
        const char* port;
        std::function<void()> wire;
    } cases[] = {
        {"StatusService.usageLedger",
         [&] {
             StatusService service(StatusService::Deps{.basics = basics});
             StatusNeeds needs = statusNeeds();
             // The one need removed; the other three stay valid, so no other port can be the one
             // named.
             needs.usageLedger = nullptr;
             wireStatus(service, std::move(needs));
         }},
        {"FleetService.followUp",
         [&] {
             FleetService service(FleetService::Deps{.basics = basics});
             FleetNeeds needs = fleetNeeds();
             // followUp comes last in the set, so a wiring function that checked only its first
             // needs would not pass.
             needs.followUp = nullptr;
             wireFleet(service, std::move(needs));
         }},
        {"GatewayService.filing",
         [&] {
             // The remaining needs are filled from the runtime, with approvals given for both
             // kinds of approval and the session service for both commands and memory. Only filing
             // is null.
             GatewayService service;
             wireGateways(service, GatewaysNeeds{
                                       .basics = basics,
                                       .fleet = runtime->fleet(),
                                       .stores = runtime->stores(),
                                       .status = runtime->status(),
                                       .tasks = runtime->startup().launched(),
                                       .bridgeApprovals = runtime->approvals(),
                                       .tagApprovals = runtime->approvals(),
                                       .filing = nullptr,
                                       .broadcaster = borrowed<IBroadcaster>(runtime->devices()),
                                       .identity = std::make_shared<FakeIdentity>(),
                                       .sessionCommands = runtime->sessionService(),
                                       .memory = runtime->sessionService(),
                                       .launch = runtime->launch(),
                                   });
         }},
        {"LaunchService.agents",
         [&] {
             LaunchService service(LaunchService::Deps{.basics = basics});
             wireLaunch(service, LaunchNeeds{
                                     .vault = std::make_shared<NoStoredKeys>(),
                                     .agents = nullptr,
                                     .stores = runtime->stores(),
                                     .identity = std::make_shared<FakeIdentity>(),
                                     .tasks = runtime->startup().launched(),
                                 });
         }},
        {"SandboxService.ingestTokens",
         [&] {
             // Takes empty dependencies, unlike the services that need a clock and settings at
             // construction.
             SandboxService service(SandboxService::Deps{});
             wireSandbox(service, SandboxNeeds{
                                      .fleet = runtime->fleet(),
                                      .status = runtime->status(),
                                      .gateways = runtime->gateways(),
                                      .supervision = runtime->supervision(),
                                      .stores = runtime->stores(),
                                      .launch = runtime->launch(),
                                      .knowledge = runtime->knowledge(),
                                      .ingestTokens = nullptr,
                                  });
         }},
        {"SupervisionService.usageLedger",
         [&] {
             SupervisionService service(SupervisionService::Deps{.basics = basics, .applicationSupport = {}});
             // The needs for removal form a nested set and are complete here, so the refusal must
             // come from the outer usageLedger.
             wireSupervision(service, SupervisionNeeds{
                                          .fleet = runtime->fleet(),
                                          .stores = runtime->stores(),
                                          .tasks = runtime->startup().launched(),
                                          .usageLedger = nullptr,
                                          .launch = runtime->launch(),
                                          .startup = runtime->startup(),
                                          .gateways = runtime->gateways(),
                                          .removal = SupervisionRemovalNeeds{.approvals = runtime->approvals(),
                                                                             .status = runtime->status(),
                                                                             .launch = runtime->launch(),
                                                                             .tags = runtime->gateways()},
                                      });
         }},
    };
    for (const auto& wiring : cases) {
        SCOPED_TRACE(wiring.port);
        try {
            wiring.wire();
            // Records the failure without leaving the test, so the remaining services are still
            // checked.
            ADD_FAILURE() << "a need left out was accepted";
        } catch (const WiringError& error) {
            // The code is the same as for reading an open port, but it is thrown while wiring,
            // before the service can be used half bound.
            EXPECT_EQ(error.code(), WiringErrorCode::unbound);
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(wiring.port))) << error.message().toStdString();
        }
    }
}

// The program gives the runtime its pairing centre, the start-up's device steps and the
// keyring's vault: a composition without one of them, or with crews of its own but not their approval waiters, is
// refused by name before anything is built. The runtime's device id is the centre's identity's.
TEST(ComposeRuntime, TheProgramsOwnersAreNeededAndTheDeviceIsThePairingCentres)
{
    RuntimeFixture fixture;
    // Gives a complete environment on every call, because composing takes it over and each case
    // spoils its own.
    const auto given = [&] {
        Environment environment{.basics = {fixture.clock, *fixture.defaults},
                                .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
                                .catalogMirrors = fixture.catalogMirrors,
                                .knowledgeCuration = fixture.knowledgeCuration};
        // Fills in the owners the program would supply; the cases then undo one of them.
        giveHostOwners(environment);
        return environment;
    };
    // Three cases remove an owner. The fourth adds one instead: with squads of its own the
    // environment must also bring their approval waiters, while the plain environment composes
    // without either.
    const struct {
        const char* missing;
        std::function<void(Environment&)> change;
    } cases[] = {
        {"Environment.pairing", [](Environment& environment) { environment.pairing = nullptr; }},
        {"StartupOwners.devices", [](Environment& environment) { environment.startup.owners.devices = nullptr; }},
        {"Environment.credentialVault", [](Environment& environment) { environment.credentialVault = nullptr; }},
        {"Environment.crewApprovalWaiters",
         [](Environment& environment) { environment.squads = std::make_shared<RecordingSquads>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        Environment environment = given();
        // Applied to an otherwise complete environment, so the name in the error can be traced to
        // this one change.
        c.change(environment);
        try {
            (void)composeRuntime(std::move(environment));
            // Does not end the test, so one accepted gap does not hide the others.
            ADD_FAILURE() << "composed without it";
        } catch (const WiringError& error) {
            EXPECT_EQ(error.code(), WiringErrorCode::unbound);
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.missing))) << error.message().toStdString();
        }
    }

    // The ids and keys are random, as the test compares with the identity's own deviceID and needs
    // no fixed value.
    const networking::CompanionIdentity identity =
        networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                          crypto::SecureRandom::bytes(32), QStringLiteral("desk"));
    // The test keeps its own reference to the centre after handing it over, so it can give the
    // centre an identity once the runtime exists.
    const auto pairing = std::make_shared<RecordingPairingCentre>();
    Environment environment = given();
    environment.pairing = pairing;
    auto runtime = composeRuntime(std::move(environment));
    // Before the centre has an identity the runtime owns no session; then it is the centre's.
    EXPECT_EQ(runtime->fleet().ports().identity.get().deviceID(), DeviceID());
    // Set after composing, and the next read through the same port returns it. The port therefore
    // asks the centre at the time of the read and must not keep the id it saw first.
    pairing->ownIdentity = identity;
    EXPECT_EQ(runtime->fleet().ports().identity.get().deviceID(), identity.deviceID);
}

// Guards against side effects of composing: no service started, no store opened, no worker or
// grant present. A constructor that begins work by itself fails one of these checks.
TEST(ComposeRuntime, StartsWithTheInitialStateAndNothingRunning)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();

    EXPECT_FALSE(runtime->isRunning());
    EXPECT_FALSE(runtime->status().didStart());
    // Distinct from the text below: there is no message at all, while the status text still reads
    // "Stopped".
    EXPECT_EQ(runtime->statusMessage(), std::nullopt);
    EXPECT_EQ(runtime->statusText(), QStringLiteral("Stopped"));
    EXPECT_EQ(runtime->listeningPort(), std::nullopt);
    EXPECT_EQ(runtime->devices().unsupportedPayloadDrops(), 0);
    EXPECT_TRUE(runtime->directory().workers().isEmpty());
    EXPECT_TRUE(runtime->directory().inboxByID().isEmpty());
    EXPECT_EQ(runtime->fleet().lastSyncAt(), std::nullopt);
    // The two indexes have to be separate. Handing one and the same index to both uses would mix
    // their entries, and nothing else here would notice.
    EXPECT_NE(runtime->fleet().bridgeWorkerIndex(), runtime->fleet().reattachIndex());
    // Version 1 together with the default rules means that composing has not edited the policy.
    EXPECT_EQ(runtime->approvals().policy().version(), 1u);
    EXPECT_EQ(runtime->approvals().policy().rules(), policy::PolicyEngine::defaultRules());
    EXPECT_TRUE(runtime->approvals().grantStore().grants.isEmpty());
    // The store is opened later than the composition, so code that runs before then must cope with
    // having neither a store nor sessions.
    EXPECT_FALSE(runtime->stores().store().has_value());
    EXPECT_EQ(runtime->stores().sessions(), nullptr);
    EXPECT_TRUE(runtime->openCloudDoorGroups().isEmpty());
    EXPECT_EQ(runtime->visionPin(), std::nullopt);
    // Nothing lazy was created by composing.
    EXPECT_TRUE(fixture.catalogMirrors->calls.isEmpty());
    // The recording factories note their calls, so an empty list proves that neither was asked to
    // make anything.
    EXPECT_TRUE(fixture.knowledgeCuration->calls.isEmpty());
}

TEST(ComposeRuntime, ReadsTheInitialiserSettingsAndFallsBackOnUnreadableOnes)
{
    RuntimeFixture fixture;
    // One name is stored twice on purpose: three entries become a set of two, so a repeated entry
    // does no harm.
    fixture.defaults->setStringList(QStringLiteral("companion.openCloudBoxDoors"),
                                    {QStringLiteral("qm-door-a"), QStringLiteral("qm-door-b"), QStringLiteral("qm-door-a")});
    // Text that is not JSON must read as no pin instead of making the composition throw, so a
    // damaged setting cannot keep the runtime from being composed.
    fixture.defaults->setString(QString(VisionModelPin::kDefaultsKey.toString()), QStringLiteral("{not json"));

    auto runtime = fixture.compose();

    EXPECT_EQ(runtime->openCloudDoorGroups(), (QSet<QString>{QStringLiteral("qm-door-a"), QStringLiteral("qm-door-b")}));
    EXPECT_EQ(runtime->visionPin(), std::nullopt);
}

TEST(ComposeRuntime, WithoutFactoriesTheCatalogIsTheMirrorAndCurationTheService)
{
    RuntimeFixture fixture;
    // Created before the runtime, so that lines logged during the composition are captured.
    RuntimeLogCapture log;
    // Leaves out the two recording factories that the fixture's own compose() supplies, so the
    // defaults of the composition are used.
    auto runtime = quillmar::runtime::tests::composeHosted({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
    });

    // The cast succeeds only for the real mirror type; a substitute with the same interface would
    // give null.
    EXPECT_NE(std::dynamic_pointer_cast<MirrorCatalog>(runtime->stores().catalog()), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<KnowledgeCurationService>(runtime->stores().knowledgeCuration()), nullptr);
    // A line with this text fails the test, and the whole captured log is then printed with the
    // failure.
    EXPECT_TRUE(log.lines.filter(u"not present yet").isEmpty()) << log.lines.join(u'\n').toStdString();
}

TEST(ComposeRuntime, TheIngestGatewaysAdoptionIsTheAdoptionCentresNotAStandIn)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();

    // The port hands out the interface, so the cast is what tells the real binding from another
    // implementation.
    const auto adoption = std::dynamic_pointer_cast<WorkerAdoptionBinding>(
        runtime->gateways().ingressPorts().adoption.shared());
    // Must stop the test when null, since the next check goes through the pointer.
    ASSERT_NE(adoption, nullptr);
    // The centre is made when the ingest gateway's start was tried, not by composing.
    EXPECT_EQ(adoption->center(), nullptr);
}

// Covers both directions between stored text and enum value, which have to agree for a saved
// setting to be read back.
TEST(CompanionAppearanceSetting, OnlyTheExactRawValuesGiveACase)
{
    // Nothing is normalised: a capital letter or a leading space is enough to give no case, and so
    // is an empty text. The caller has to choose what to use then.
    const std::vector<std::pair<QString, std::optional<CompanionAppearance>>> cases = {
        {QStringLiteral("system"), CompanionAppearance::system},
        {QStringLiteral("light"), CompanionAppearance::light},
        {QStringLiteral("dark"), CompanionAppearance::dark},
        {QStringLiteral("Dark"), std::nullopt},
        {QStringLiteral(" dark"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(enumFromRawValue<CompanionAppearance>(text), expected);
    }
    // The list is compared in order, so reordering the cases fails the test even if their texts
    // stay the same.
    EXPECT_EQ(allCases<CompanionAppearance>(),
              (QList<CompanionAppearance>{CompanionAppearance::system, CompanionAppearance::light,
                                          CompanionAppearance::dark}));
    EXPECT_EQ(rawValue(CompanionAppearance::dark), QStringLiteral("dark"));
}

} // namespace
} // namespace quillmar::runtime::tests
