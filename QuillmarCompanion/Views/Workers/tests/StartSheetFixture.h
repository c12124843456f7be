#pragma once
// A real runtime hub over temporary stores, the sheet's sources over it (a real engine
// detection; facts this machine cannot give are laid over by `adjust`), and a host
// environment of the test's own: a login shell that prints nothing and the variables given.

#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetSources.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include "RuntimeFixture.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "adapters/Framework/HostEnvironment.h"

#include "EventWait.h"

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

struct StartSheetFixture {
    explicit StartSheetFixture(std::function<PlacementFacts(PlacementFacts)> adjust = {},
                               adapters::Environment shell = {})
    {
        shell.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/false"));
        adapters::HostEnvironment::Setup host;
        host.processEnvironment = [shell] { return shell; };
        sources = std::make_unique<RuntimeStartSheetSources>(RuntimeStartSheetSources::Setup{
            .runtime = *runtime,
            .hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host)),
            .adjustFacts = std::move(adjust),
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

    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = hub.compose();
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    std::unique_ptr<RuntimeStartSheetSources> sources;
};

} // namespace quillmar::workerviews::tests
