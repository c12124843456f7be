#pragma once
// A real runtime hub over temporary stores, the sheet's sources over it (a real engine
// detection, its answers asked once per test program; facts this machine cannot give are laid
// over by `adjust`), and a host environment of the test's own: a login shell that prints
// nothing and the variables given.
// Where this machine cannot start what the sheet asks for, the runtime's owners are recording
// fakes: the boxes (each start from a recipe held while the test holds it, and its status line
// `boxStatus`, when set, shown before the answer), the terminal workers, the screen tool (not
// installed unless the test says otherwise) and the catalog's models; the starts on this
// computer are recorded by the sources.

#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetSources.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "support/QuietTerminals.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingScreenTool.h"
#include "RuntimeFixture.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "adapters/Framework/HostEnvironment.h"

#include "EventWait.h"

#include "EngineProbesAskedOnce.h"
#include "support/HostOwnerFakes.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace quillmar::workerviews::tests {

// Apple Container present with no running reading, the switch on and ingest ready.
inline PlacementFacts appleReady(PlacementFacts facts)
{
    facts.appleContainerInstalled = true;
    facts.appleContainerRunning.reset();
    facts.sandboxedRuntimesEnabled = true;
    facts.ingestReady = true;
    return facts;
}

// Terminal workers: each opening recorded as "<host> | <command> | <name> | <agent> | <backend>".
class SheetTerminals final : public runtime::tests::QuietTerminals {
public:
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider, QString command, QString name,
                                                            runtime::TerminalHost host, std::optional<QString> agentID,
                                                            std::optional<QString> backend, StringMap) override
    {
        opened.append((host.containerImage ? QString(u"box " + *host.containerImage) : QString(u"folder " + host.macDirectory)) + u" | "
                      + command + u" | " + name + u" | " + agentID.value_or(QStringLiteral("-")) + u" | "
                      + backend.value_or(QStringLiteral("-")));
        co_return WorkerID::random();
    }
    QStringList opened;
};

// The sources with the starts on this computer recorded instead of run.
class RecordingSheetSources final : public RuntimeStartSheetSources {
public:
    using RuntimeStartSheetSources::RuntimeStartSheetSources;
    QCoro::Task<void> startOnThisComputer(QString name, QString role, AgentProvider provider,
                                          std::optional<QString> acpAgent, QString folder,
                                          std::optional<QString> backend, runtime::AgentEnvironment environment,
                                          QString prompt) override
    {
        QStringList variables;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.append(it.key() + u'=' + it.value());
        // An ACP start names its agent beside the provider.
        const QString agent = acpAgent ? u" " + *acpAgent : QString();
        starts.append(name + u" | " + role + u" | " + quillmar::rawValue(provider) + agent + u" | " + folder + u" | "
                      + backend.value_or(QStringLiteral("-")) + u" | " + variables.join(u',') + u" | " + prompt);
        co_return;
    }
    QStringList starts;
};

struct StartSheetFixture {
    explicit StartSheetFixture(std::function<PlacementFacts(PlacementFacts)> adjust = {},
                               adapters::Environment shell = {}, std::optional<bool> engineDetected = std::nullopt)
    {
        shell.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/false"));
        adapters::HostEnvironment::Setup host;
        host.processEnvironment = [shell] { return shell; };
        boxes->starts = false;
        boxes->during = [this] {
            if (boxStatus)
                runtime->status().setStatusMessage(*boxStatus);
        };
        screenTool->readiness = computeruse::PeekabooHost::Readiness::notInstalled();
        sources = std::make_unique<RecordingSheetSources>(RuntimeStartSheetSources::Setup{
            .runtime = *runtime,
            .hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host)),
            .adjustFacts = std::move(adjust),
            .engineDetected = engineDetected,
        });
        environment.setAnimationScale(0);
    }

    // A model opened to its end.
    [[nodiscard]] std::unique_ptr<StartWorkerSheetModel> opened(StartWorkerSheetModel::Preselection preselection = {})
    {
        auto model = std::make_unique<StartWorkerSheetModel>(*sources, std::move(preselection));
        model->open();
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return model->isOpened(); }, 60000));
        return model;
    }

    [[nodiscard]] std::unique_ptr<runtime::CompanionRuntime> compose()
    {
        runtime::Environment setup{
            .basics = {hub.clock, *hub.defaults},
            .applicationSupport = hub.folder.filePath(QStringLiteral("support")),
            .defaultCatalogEndpoint = QStringLiteral("https://built-in.example/catalog"),
            .catalogMirrors = catalogs,
            .knowledgeCuration = hub.knowledgeCuration,
        };
        setup.startup.owners.screenTool = screenTool;
        setup.workerTerminals = terminals;
        setup.sandboxSpawn = boxes;
        setup.engineRunner = runtime::tests::engineProbesAskedOnce();
        return quillmar::runtime::tests::composeHosted(std::move(setup));
    }

    runtime::tests::RuntimeFixture hub;
    std::shared_ptr<runtime::tests::RecordingSandboxSpawn> boxes = std::make_shared<runtime::tests::RecordingSandboxSpawn>();
    // The line the boxes show before they answer a start (none: none).
    std::optional<QString> boxStatus;
    std::shared_ptr<SheetTerminals> terminals = std::make_shared<SheetTerminals>();
    std::shared_ptr<runtime::tests::RecordingScreenTool> screenTool = std::make_shared<runtime::tests::RecordingScreenTool>();
    std::shared_ptr<runtime::tests::RecordingCatalogMirrorFactory> catalogs =
        std::make_shared<runtime::tests::RecordingCatalogMirrorFactory>();
    std::shared_ptr<runtime::tests::RecordingCatalogMirror> catalog = catalogs->mirror;
    std::unique_ptr<runtime::CompanionRuntime> runtime = compose();
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    std::unique_ptr<RecordingSheetSources> sources;
};

} // namespace quillmar::workerviews::tests
