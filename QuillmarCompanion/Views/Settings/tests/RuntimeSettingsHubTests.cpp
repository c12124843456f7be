// The settings panel's hub over a real runtime and a real event store: the server's state
// before the start-up, the storage figures with and without a store, the approval history
// cleared, the catalog's built-in copy, and "From shell" read from the environment handed to
// workers, never from this process alone.

#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarCompanion/Views/Runtimes/CloudRuntimeCard.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/Workers/WorkerEvent.h"

#include "QtPrinters.h"
#include "HubFixture.h"
#include "RuntimeFixture.h"
#include "TaskWait.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QLayout>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

TEST(RuntimeSettingsHub, ReadsTheRuntimeAsItIsAndItsStoreWhenOpen)
{
    runtime::tests::RuntimeFixture fixture;
    std::unique_ptr<runtime::CompanionRuntime> hub = fixture.compose();
    adapters::HostEnvironment::Setup setup;
    setup.processEnvironment = [] {
        return QMap<QString, QString>{{u"SHELL"_s, u"/bin/false"_s}, {u"OPENAI_API_KEY"_s, u"sk-shell"_s},
                                      {u"GEMINI_API_KEY"_s, QString()}};
    };
    RuntimeSettingsHub settings(*hub, std::make_shared<adapters::HostEnvironment>(setup));

    EXPECT_EQ(settings.statusText(), u"Stopped"_s);
    EXPECT_EQ(settings.listeningPort(), std::nullopt);
    EXPECT_EQ(settings.pairedDevices(), QList<PairedDeviceRow>{});
    EXPECT_EQ(settings.pairingPayloadJSON(), std::nullopt);
    EXPECT_FALSE(settings.hasStopQUICListener());
    EXPECT_EQ(runWithin(settings.storageCounts()), std::nullopt);
    EXPECT_EQ(runWithin(settings.shellKeyNames({u"OPENAI_API_KEY"_s, u"GEMINI_API_KEY"_s, u"XAI_API_KEY"_s})),
              QSet<QString>{u"OPENAI_API_KEY"_s});

    const std::optional<runtime::CatalogSnapshot> catalog = runWithin(settings.refreshCatalog());
    ASSERT_TRUE(catalog);
    EXPECT_EQ(*catalog, (runtime::CatalogSnapshot{.version = std::nullopt,
                                                  .jobContracts = JobContractCatalog::all().size(),
                                                  .source = runtime::CatalogSnapshot::Source::seed,
                                                  .fetchedAt = std::nullopt}));

    hub->stores().setStore(runWithin(eventstore::EventStore::open(fixture.folder.filePath(u"quillmar.sqlite"_s))));
    const std::optional<eventstore::EventStore::StorageCounts> empty = runWithin(settings.storageCounts());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, eventstore::EventStore::StorageCounts{});
    runWithin(settings.clearApprovalDecisions());
    EXPECT_EQ(runWithin(settings.storageCounts()), empty);

    // The timeline and all-data clears are the runtime's own.
    for (const bool all : {false, true}) {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = WorkerID(QUuid::createUuid());
        event.kind = WorkerEventKind::unknown(u"note"_s);
        event.timestamp = Date::fromUnixSeconds(1'800'000'000);
        (void)runWithin(hub->stores().store()->append(event));
        ASSERT_EQ(runWithin(settings.storageCounts())->events, 1);
        runWithin(all ? settings.clearAllData() : settings.clearEventHistory());
        EXPECT_EQ(runWithin(settings.storageCounts())->events, 0) << all;
    }
}

// The terminal server counts only with its program installed and the session's socket there;
// the relay switch reaches the runtime, which stores it under the key the panel writes.
TEST(RuntimeSettingsHub, TheTerminalServerIsThereOnlyInstalledAndRunningAndTheRelaySwitchIsStored)
{
    runtime::tests::RuntimeFixture fixture;
    std::unique_ptr<runtime::CompanionRuntime> hub = fixture.compose();
    RuntimeSettingsHub settings(*hub);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    EXPECT_FALSE(settings.terminalServerAvailable());

    ASSERT_TRUE(QDir().mkpath(home.filePath(u".local/bin"_s)));
    QFile program(home.filePath(u".local/bin/corrandel"_s));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(settings.terminalServerAvailable());

    const QString sessions = home.filePath(u"config/corrandel/sessions/quillmar"_s);
    ASSERT_TRUE(QDir().mkpath(sessions));
    QLocalServer server;
    ASSERT_TRUE(server.listen(sessions + u"/corrandel.sock"));
    EXPECT_TRUE(settings.terminalServerAvailable());
    server.close();
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);

    EXPECT_EQ(SettingsKeys::relayWorkers, runtime::RemoteCloudService::kRelayWorkersKey);
    EXPECT_EQ(SettingsKeys::repairCloudFirewall, runtime::SpawnKeys::kRepairCloudFirewallKey);
    EXPECT_EQ(SettingsKeys::corrandelTerminals, runtime::StartupService::kTerminalsKey);
    runWithin(settings.setRelayWorkers(true));
    EXPECT_TRUE(fixture.defaults->boolValue(SettingsKeys::relayWorkers, false));
    runWithin(settings.setRelayWorkers(false));
    EXPECT_FALSE(fixture.defaults->boolValue(SettingsKeys::relayWorkers, true));
}

// A worker's doorless box is listed with its door state; sealing without the provider's
// credentials changes nothing and the runtime's sentence reaches the status line.
TEST(RuntimeSettingsHub, CloudBoxesAreTheRuntimesAndASealWithoutCredentialsSaysSo)
{
    runtime::tests::RuntimeFixture fixture;
    std::unique_ptr<runtime::CompanionRuntime> hub = fixture.compose();
    RuntimeSettingsHub settings(*hub);
    EXPECT_TRUE(settings.workerCloudBoxes().isEmpty());
    Worker worker = runtime::tests::makeWorker(u"ada"_s);
    StringMap metadata = runtime::RemoteCloudService::cloudWorkerMetadata(PendingCloudInstance{
        u"aws"_s, u"i-0abc"_s, u"us-east-1"_s, CloudBoxDoor{u"aws"_s, u"sg-1"_s, u"quillmar-box-k"_s, u"us-east-1"_s}});
    metadata.insert(u"containerName"_s, u"ada"_s);
    worker.metadata = metadata;
    int changes = 0;
    QObject::connect(&settings, &SettingsHub::cloudBoxesChanged, [&] { ++changes; });
    hub->fleet().directory().setWorkers({worker});
    EXPECT_GT(changes, 0);
    EXPECT_EQ(settings.workerCloudBoxes(),
              (QList<runtime::CloudBoxRow>{{.workerName = u"ada"_s, .instanceID = u"i-0abc"_s, .isOpen = false}}));

    hub->remoteCloud().setCloudDoorOpen(u"sg-1"_s, true);
    EXPECT_TRUE(settings.workerCloudBoxes().value(0).isOpen);
    runWithin(settings.sealCloudBoxNow(u"ada"_s));
    EXPECT_EQ(hub->statusMessage(), u"Quillmar no longer has credentials for AWS, so it couldn\u2019t shut "
                                    u"quillmar-box-k. It is still open to this computer\u2019s address."_s);
    EXPECT_TRUE(settings.workerCloudBoxes().value(0).isOpen);
    // A name the runtime holds no box for does nothing.
    settings.setStatusMessage(u"before"_s);
    runWithin(settings.sealCloudBoxNow(u"someone else"_s));
    EXPECT_EQ(hub->statusMessage(), u"before"_s);
}

// The cloud runtime card stands right after the skill packs, over the Runtimes port it is
// given; without one the panel leaves it out.
TEST(RuntimeSettingsHub, TheCloudRuntimeCardFollowsTheSkillPacksWhenThePanelHasTheRuntimesPort)
{
    runtime::tests::RuntimeFixture fixture;
    std::unique_ptr<runtime::CompanionRuntime> hub = fixture.compose();
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    for (const bool withPort : {true, false}) {
        SettingsPanelView panel({
            .hub = std::make_shared<RuntimeSettingsHub>(*hub),
            .environment = environment,
            .defaults = *fixture.defaults,
            .runtimes = withPort ? std::make_shared<runtime::RuntimeRuntimesHub>(*hub, *fixture.defaults) : nullptr,
        });
        if (!withPort) {
            EXPECT_EQ(panel.cloudRuntimeCard(), nullptr);
            EXPECT_EQ(panel.findChild<QWidget*>(u"card.cloudRuntime"_s), nullptr);
            continue;
        }
        ASSERT_NE(panel.cloudRuntimeCard(), nullptr);
        QWidget* packs = panel.findChild<QWidget*>(u"card.skillPacks"_s);
        ASSERT_NE(packs, nullptr);
        QLayout* column = packs->parentWidget()->layout();
        ASSERT_EQ(panel.cloudRuntimeCard()->parentWidget(), packs->parentWidget());
        EXPECT_EQ(column->indexOf(panel.cloudRuntimeCard()), column->indexOf(packs) + 1);
    }
}

// Records each payload the runtime relays to the paired devices, with the runtime's pin and the
// stored one as they are when it is sent.
class RecordingPairing final : public runtime::IPairingCentre {
public:
    std::optional<networking::CompanionIdentity> identity() const override { return std::nullopt; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID) override { co_return std::nullopt; }
    QCoro::Task<void> relayBroadcast(Payload payload) override
    {
        const auto* pin = payload.as<Payload::VisionPinCase>();
        const auto text = [](const std::optional<RoutePick>& pick) {
            return pick ? pick->provider + u'/' + pick->model : u"none"_s;
        };
        sent.append((pin ? u"visionPin "_s + text(pin->_0) : payload.kindName()) + u" | runtime " +
                    text(runtime ? runtime->visionPin() : std::nullopt) + u" | stored " +
                    text(defaults ? VisionModelPin::load(*defaults) : std::nullopt));
        co_return;
    }
    void installHooks(runtime::PairingHooks) override {}

    QStringList sent;
    runtime::CompanionRuntime* runtime = nullptr;
    UserDefaults* defaults = nullptr;
};

TEST(RuntimeSettingsHub, APublishedVisionPinIsTheRuntimesBeforeThePhonesAreTold)
{
    runtime::tests::RuntimeFixture fixture;
    auto pairing = std::make_shared<RecordingPairing>();
    std::unique_ptr<runtime::CompanionRuntime> hub = runtime::composeRuntime({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(u"support"_s),
        .defaultCatalogEndpoint = u"https://built-in.example/catalog"_s,
        .solutionKnowledge = fixture.solutionKnowledge,
        .catalogMirrors = fixture.catalogMirrors,
        .knowledgeCuration = fixture.knowledgeCuration,
        .pairing = pairing,
    });
    pairing->runtime = hub.get();
    pairing->defaults = fixture.defaults.get();
    RuntimeSettingsHub settings(*hub);
    int changes = 0;
    QObject::connect(&settings, &SettingsHub::visionPinChanged, [&] { ++changes; });
    const RoutePick pin{u"gemini"_s, u"gemini-2.5-flash"_s, {}, {}, {}, {}};
    // The card stores the pin first; the hub sets it and then tells the phones.
    VisionModelPin::save(pin, *fixture.defaults);
    runWithin(settings.publishVisionPin(pin));
    EXPECT_EQ(settings.visionPin(), pin);
    EXPECT_EQ(changes, 1);
    VisionModelPin::save(std::nullopt, *fixture.defaults);
    runWithin(settings.publishVisionPin(std::nullopt));
    EXPECT_EQ(settings.visionPin(), std::nullopt);
    EXPECT_EQ(pairing->sent, (QStringList{u"visionPin gemini/gemini-2.5-flash | runtime gemini/gemini-2.5-flash | "
                                          u"stored gemini/gemini-2.5-flash"_s,
                                          u"visionPin none | runtime none | stored none"_s}));
    EXPECT_EQ(runWithin(settings.freshModels()), QList<ModelInfo>{});
    EXPECT_TRUE(runWithin(settings.catalogProviderModels()).isEmpty());
}

} // namespace
} // namespace quillmar::settingsviews::tests
