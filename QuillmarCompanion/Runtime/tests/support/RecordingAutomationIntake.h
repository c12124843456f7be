#pragma once
// The automation intake as the test sets it: every event submitted kept, and an attachment
// spool when the test gives one.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"

#include <QList>

namespace quillmar::runtime::tests {

// With a log, each call is written into it: "submitEvent <type>" and "spool <path>".
class RecordingAutomationIntake final : public IAutomationIntake {
public:
    RecordingAutomationIntake();
    explicit RecordingAutomationIntake(CallLog log);
    ~RecordingAutomationIntake() override;

    // Kept in `events`.
    QCoro::Task<void> submitEvent(AutomationEvent event) override;
    // `withSpool`, or a `spoolFolder` given.
    bool hasAttachmentSpool() const override;
    // With a `spoolFolder`, the file copied there as "spooled-<name>" and described; else
    // `spooled`.
    QCoro::Task<EventAttachment> spool(QString filePath) override;

    CallLog log;
    bool withSpool = false;
    QString spoolFolder;
    EventAttachment spooled;
    QList<AutomationEvent> events;
};

} // namespace quillmar::runtime::tests
