#include "QuillmarCompanion/Runtime/Hub/TrayHooks.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

namespace quillmar::runtime {

void setAutomationNotifier(CompanionRuntime& runtime, std::function<void(QString title, QString body)> notify)
{
    if (AutomationCenter* center = runtime.automation().center())
        center->userNotification = std::move(notify);
}

} // namespace quillmar::runtime
