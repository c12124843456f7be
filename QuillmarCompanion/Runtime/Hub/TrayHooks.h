#pragma once
// What the tray item asks of the hub beyond the Fleet's port: that finished automation runs and
// filed browser captures be shown through it. Main thread only.

#include <QString>

#include <functional>

namespace quillmar::runtime {

class CompanionRuntime;

// Filed browser captures and finished automation runs are shown through `notify` (title,
// body), in place of any earlier one; the runs only while the hub has an automation centre.
void setAutomationNotifier(CompanionRuntime& runtime, std::function<void(QString title, QString body)> notify);

} // namespace quillmar::runtime
