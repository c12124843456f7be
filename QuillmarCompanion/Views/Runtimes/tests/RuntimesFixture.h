#pragma once
// What the Runtimes cards' tests share: a design environment without buses over a given clock
// (animations scaled to nothing), a runtime composed over the runtime tests' fixture (with a
// host registry of the test's own when given one) and the Runtimes port over it.

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "RuntimeFixture.h"
#include "support/HostOwnerFakes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillmar::runtimeviews::tests {

inline std::unique_ptr<ui::QMEnvironment> quietEnvironment(const Clock& clock)
{
    auto environment = std::make_unique<ui::QMEnvironment>(QDBusConnection(QStringLiteral("none")),
                                                           QDBusConnection(QStringLiteral("none")), clock);
    environment->setAnimationScale(0);
    return environment;
}

// Runs the pending layout requests, so every control has its place before a test clicks it.
inline void settle(QWidget& widget)
{
    QCoreApplication::processEvents();
    if (widget.layout())
        widget.layout()->activate();
    QCoreApplication::processEvents();
}

struct RuntimesHubFixture {
    // `makeRegistry`: the host registry the runtime is composed with (none: the runtime's own).
    using RegistryMaker = std::function<std::shared_ptr<runtime::RuntimeHostRegistry>(runtime::tests::RuntimeFixture&)>;

    explicit RuntimesHubFixture(const RegistryMaker& makeRegistry = nullptr)
        : registry(makeRegistry ? makeRegistry(base) : nullptr)
    {
        runtime::Environment environment{
            .basics = {base.clock, *base.defaults},
            .applicationSupport = base.folder.filePath(QStringLiteral("support")),
            .defaultCatalogEndpoint = QStringLiteral("https://built-in.example/catalog"),
            .catalogMirrors = base.catalogMirrors,
            .knowledgeCuration = base.knowledgeCuration,
        };
        environment.runtimeHosts = this->registry;
        hub = quillmar::runtime::tests::composeHosted(std::move(environment));
        port = std::make_unique<runtime::RuntimeRuntimesHub>(*hub, *base.defaults);
    }

    runtime::tests::RuntimeFixture base;
    std::shared_ptr<runtime::RuntimeHostRegistry> registry;
    std::unique_ptr<runtime::CompanionRuntime> hub;
    std::unique_ptr<runtime::RuntimeRuntimesHub> port;
};

} // namespace quillmar::runtimeviews::tests
