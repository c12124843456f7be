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
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "adapters/Framework/HostEnvironment.h"
#include "protocol/Messages/Payload.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/Workers/WorkerEvent.h"

#include "QtPrinters.h"
#include "HubFixture.h"
#include "RuntimeFixture.h"
#include "support/RecordingPairingCentre.h"
#include "support/RecordingSupervisors.h"
#include "EventWait.h"
#include "TaskWait.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "support/HostOwnerFakes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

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
    EXPECT_FALSE(settings.terminalProgramInstalled());

    ASSERT_TRUE(QDir().mkpath(home.filePath(u".local/bin"_s)));
    QFile program(home.filePath(u".local/bin/corrandel"_s));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(settings.terminalServerAvailable());
    EXPECT_TRUE(settings.terminalProgramInstalled());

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

TEST(RuntimeSettingsHub, APublishedVisionPinIsTheRuntimesBeforeThePhonesAreTold)
{
    runtime::tests::RuntimeFixture fixture;
    auto pairing = std::make_shared<runtime::tests::RecordingPairingCentre>();
    std::unique_ptr<runtime::CompanionRuntime> hub = quillmar::runtime::tests::composeHosted({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(u"support"_s),
        .defaultCatalogEndpoint = u"https://built-in.example/catalog"_s,
        .catalogMirrors = fixture.catalogMirrors,
        .knowledgeCuration = fixture.knowledgeCuration,
        .pairing = pairing,
    });
    // Each payload the runtime relays to the paired devices, with the runtime's pin and the
    // stored one as they are when it is sent.
    QStringList sent;
    pairing->whenRelayed = [&sent, runtime = hub.get(), defaults = fixture.defaults.get()](const Payload& payload) {
        const auto* pin = payload.as<Payload::VisionPinCase>();
        const auto text = [](const std::optional<RoutePick>& pick) {
            return pick ? pick->provider + u'/' + pick->model : u"none"_s;
        };
        sent.append((pin ? u"visionPin "_s + text(pin->_0) : payload.kindName()) + u" | runtime " +
                    text(runtime->visionPin()) + u" | stored " + text(VisionModelPin::load(*defaults)));
    };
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
    EXPECT_EQ(sent, (QStringList{u"visionPin gemini/gemini-2.5-flash | runtime gemini/gemini-2.5-flash | "
                                          u"stored gemini/gemini-2.5-flash"_s,
                                          u"visionPin none | runtime none | stored none"_s}));
    EXPECT_EQ(runWithin(settings.freshModels()), QList<ModelInfo>{});
    EXPECT_TRUE(runWithin(settings.catalogProviderModels()).isEmpty());
}

class FakePairingBlob final : public runtime::ISupervisorPairingBlob {
public:
    std::optional<QString> blob() const override { return text; }
    std::optional<Date> startedAt() const override { return at; }
    void observe(std::function<void()> changed) override { observer = std::move(changed); }
    std::optional<QString> text;
    std::optional<Date> at;
    std::function<void()> observer;
};

runtime::SupervisedWorker supervisedRecord(const QString& name, const QString& container)
{
    return {.name = name,
            .supervision = {.machineID = QUuid::createUuid(), .deviceID = QUuid::createUuid(), .containerName = container,
                            .since = Date::fromUnixSeconds(1'790'000'000), .pairingToken = u"secret-token"_s}};
}

// Without a centre the runtime has nothing to hand over or list, and the block stays hidden.
// With one, Forget on the panel asks first; Cancel keeps the worker; the destructive button
// drops exactly that worker's channel and trust record and stops neither its box nor its
// supervisor; the relay switch closes and reopens the held channels. The blob comes from the
// port, the stand-in having none.
TEST(RuntimeSettingsHub, SupervisedWorkersAreTheAdoptionCentresAndForgettingDropsOnlyThatRecord)
{
    runtime::tests::RuntimeFixture fixture;
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    {
        std::unique_ptr<runtime::CompanionRuntime> plain = fixture.compose();
        RuntimeSettingsHub settings(*plain);
        EXPECT_FALSE(settings.hasWorkerAdoption());
        EXPECT_TRUE(settings.supervisedWorkers().isEmpty());
        EXPECT_EQ(settings.supervisorPairingBlob(), std::nullopt);
        EXPECT_EQ(settings.supervisorPairingBlobAt(), std::nullopt);
        runWithin(settings.forgetSupervisedWorker(u"ada"_s));
        EXPECT_TRUE(settings.supervisedWorkers().isEmpty());
        SettingsPanelView panel({.hub = std::make_shared<RuntimeSettingsHub>(*plain), .environment = environment,
                                 .defaults = *fixture.defaults});
        EXPECT_EQ(panel.findChild<QWidget*>(u"supervisedWorkers"_s), nullptr);
    }

    // The adoption centre's calls, and the trust records of its workers.
    const runtime::tests::CallLog calls = std::make_shared<QStringList>();
    auto adoption = std::make_shared<runtime::tests::RecordingSupervisors>(calls);
    adoption->adoption = true;
    adoption->workers = QList{supervisedRecord(u"ada"_s, u"quillmar-supervisor-a"_s), supervisedRecord(u"ada two"_s, u"quillmar-supervisor-b"_s)};
    std::unique_ptr<runtime::CompanionRuntime> hub = quillmar::runtime::tests::composeHosted({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(u"support"_s),
        .defaultCatalogEndpoint = u"https://built-in.example/catalog"_s,
        .catalogMirrors = fixture.catalogMirrors,
        .knowledgeCuration = fixture.knowledgeCuration,
        .supervisedWorkers = adoption,
    });
    auto blob = std::make_shared<FakePairingBlob>();
    auto settings = std::make_shared<RuntimeSettingsHub>(*hub, nullptr, blob);
    EXPECT_TRUE(settings->hasWorkerAdoption());
    int changes = 0;
    QObject::connect(settings.get(), &SettingsHub::supervisorsChanged, [&] { ++changes; });
    // The runtime's list as its refresh leaves it; the hub hands the panel names and containers only.
    hub->supervisors().setSupervisedWorkers(*adoption->workers);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(settings->supervisedWorkers(),
              (QList<runtime::SupervisedWorkerRow>{{u"ada"_s, u"quillmar-supervisor-a"_s},
                                                   {u"ada two"_s, u"quillmar-supervisor-b"_s}}));

    SettingsPanelView panel({.hub = settings, .environment = environment, .defaults = *fixture.defaults});
    panel.resize(720, 900);
    panel.show();
    QApplication::processEvents();
    QList<QWidget*> rows = panel.findChildren<QWidget*>(u"supervisedWorker"_s);
    ASSERT_EQ(rows.size(), 2);
    const auto dialog = [&] { return panel.findChild<QMessageBox*>(u"forgetDialog"_s); };
    const auto pressIn = [](QMessageBox* box, const QString& text) {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text)
                return button->click();
        ADD_FAILURE() << "no button " << text.toStdString();
    };
    rows[0]->findChild<QAbstractButton*>(u"forget"_s)->click();
    pressIn(dialog(), u"Cancel"_s);
    QApplication::processEvents();
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_EQ(adoption->workers->size(), 2);

    rows[0]->findChild<QAbstractButton*>(u"forget"_s)->click();
    pressIn(dialog(), u"Forget ada"_s);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return calls->contains(u"supervisedWorkers"_s); }));
    EXPECT_EQ(*calls, (QStringList{u"dropChannel ada | worker deleted"_s, u"removeTrustRecord ada"_s,
                                   u"persistTrustStore"_s, u"supervisedWorkers"_s}));
    EXPECT_EQ(settings->supervisedWorkers(),
              (QList<runtime::SupervisedWorkerRow>{{u"ada two"_s, u"quillmar-supervisor-b"_s}}));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] {
        int shown = 0;
        for (QWidget* row : panel.findChildren<QWidget*>(u"supervisedWorker"_s))
            shown += row->isVisibleTo(&panel) ? 1 : 0;
        return shown == 1;
    }));

    // The relay switch off closes every held worker's channel; on reopens them.
    calls->clear();
    runWithin(settings->setRelayWorkers(false));
    runWithin(settings->setRelayWorkers(true));
    EXPECT_EQ(*calls, (QStringList{u"closeRelayChannels relay workers turned off"_s, u"supervisedWorkers"_s,
                                   u"reopenRelayChannels"_s, u"supervisedWorkers"_s}));

    // The pairing blob and its time come from the port, and a change there redraws.
    const int before = changes;
    blob->text = u"quillmar-supervisor://pair?token=abc"_s;
    blob->at = Date::fromUnixSeconds(1'800'000'000);
    ASSERT_TRUE(blob->observer);
    blob->observer();
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(settings->supervisorPairingBlob(), blob->text);
    EXPECT_EQ(settings->supervisorPairingBlobAt(), blob->at);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return panel.findChild<QWidget*>(u"pairingBlob"_s) != nullptr; }));
}

} // namespace
} // namespace quillmar::settingsviews::tests
