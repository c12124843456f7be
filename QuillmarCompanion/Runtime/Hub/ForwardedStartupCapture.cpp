/*
 * Hands capture-related start-up steps to their owners and skips a step whose owner is null. The
 * capture service is watched through a QPointer and can vanish, whereas the skill packs and the
 * ledger are shared pointers that this object helps keep alive.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupCapture.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedUsageLedger.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

namespace {

QCoro::Task<void> browserCaptureStaysOff()
{
    co_return;
}

} // namespace

void ForwardedStartupCapture::setUpSkillPacks(QString dataFolder)
{
    if (!m_owners.skillPacks)
        return;
    m_owners.skillPacks->configure(dataFolder);
}

void ForwardedStartupCapture::createUsageLedger(QString path, int runLimit)
{
    if (!m_owners.usageLedger)
        return;
    m_owners.usageLedger->create(std::move(path), runLimit);
}

QCoro::Task<void> ForwardedStartupCapture::enableBrowserCapture()
{
    // The chain tests both pointers before boolValue runs, so a gone service or missing settings
    // count as disabled. With a live service and an absent key, the default false leads to
    // browserCaptureStaysOff, and setBrowserCaptureEnabled is not called.
    const bool enabled = m_owners.capture && m_owners.defaults
        && m_owners.defaults->boolValue(StartupService::kCaptureIngressEnabledKey.toString(), false);
    if (!enabled)
        return browserCaptureStaysOff();
    return m_owners.capture->setBrowserCaptureEnabled(true);
}

void ForwardedStartupCapture::givePackHealthEngine(std::optional<QString> containerEnginePath)
{
    if (!m_owners.skillPacks)
        return;
    m_owners.skillPacks->setPackHealthEngine(std::move(containerEnginePath));
}

} // namespace quillmar::runtime
