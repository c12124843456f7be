// The settings panel's hub over a real runtime and a real event store: the server's state
// before the start-up, the storage figures with and without a store, the approval history
// cleared, the catalog's built-in copy, and "From shell" read from the environment handed to
// workers, never from this process alone.

#include "QuillmarCompanion/Views/Settings/SettingsHub.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Jobs/JobContractCatalog.h"

#include "QtPrinters.h"
#include "RuntimeFixture.h"
#include "TaskWait.h"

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
}

} // namespace
} // namespace quillmar::settingsviews::tests
