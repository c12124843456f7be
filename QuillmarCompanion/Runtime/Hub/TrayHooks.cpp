/*
 * Hands one notifier to two places, the browser capture intake and the automation centre, skipping
 * whichever the hub does not have.
 */
#include "QuillmarCompanion/Runtime/Hub/TrayHooks.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

namespace quillmar::runtime {

void setAutomationNotifier(CompanionRuntime& runtime, std::function<void(QString title, QString body)> notify)
{
    // A filed capture tells the user the same way.
    if (const std::shared_ptr<CaptureIngest>& ingest = runtime.captureIngest())
        ingest->ports().notify = [notify](const QString& title, const QString& body) { notify(title, body); };
    // Moved last: the capture callback above has already taken its own copy.
    if (AutomationCenter* center = runtime.automation().center())
        center->userNotification = std::move(notify);
}

} // namespace quillmar::runtime
