#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include <QCoreApplication>
#include <QEvent>

namespace quillmar::runtime::tests {

std::shared_ptr<IKnowledgeCuration> FakeKnowledgeCurationFactory::make(const KnowledgeCurationSetup& setup)
{
    calls.append(u"make " + setup.storeParent + u" | quiet " + QString::number(setup.quietPeriodSeconds) + u" | after "
                 + QString::number(setup.consolidationItems) + u" | burst " + QString::number(setup.burstItems) + u"/"
                 + QString::number(setup.burstSeconds));
    made = gives ? gives : std::make_shared<RecordingKnowledgeCuration>();
    return made;
}

RuntimeFixture::RuntimeFixture()
    : catalogMirrors(std::make_shared<RecordingCatalogMirrorFactory>())
    , knowledgeCuration(std::make_shared<FakeKnowledgeCurationFactory>())
{
}

RuntimeFixture::~RuntimeFixture()
{
    // A wake-up a test's last cancellation posted still names this clock: deliver it while the
    // clock lives, so it never runs in the next test's event loop against a clock gone.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<CompanionRuntime> RuntimeFixture::compose(std::optional<QString> applicationSupport, QString defaultEndpoint)
{
    Environment environment = harness.environment();
    if (applicationSupport)
        environment.applicationSupport = *applicationSupport;
    environment.defaultCatalogEndpoint = std::move(defaultEndpoint);
    environment.catalogMirrors = catalogMirrors;
    environment.knowledgeCuration = knowledgeCuration;
    return composeRuntime(std::move(environment));
}

} // namespace quillmar::runtime::tests
