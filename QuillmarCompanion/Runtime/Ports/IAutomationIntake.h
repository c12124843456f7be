#pragma once
// The automation centre as captures reach it: events handed to its engine, and the attachment
// spool of its sources, into which a captured file is copied before an event names it.

#include "models/Automation/AutomationEvent.h"
#include "models/Foundation/Error.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

enum class CaptureSpoolErrorCode { unavailable };

// The automation sources have no attachment spool.
class CaptureSpoolError : public ErrorWithCode<CaptureSpoolErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
    [[nodiscard]] static CaptureSpoolError unavailable();
};

enum class CaptureCenterErrorCode { runtimeGone };

// The runtime ended while a capture was being staged.
class CaptureCenterError : public ErrorWithCode<CaptureCenterErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
    [[nodiscard]] static CaptureCenterError runtimeGone();
};

class IAutomationIntake {
public:
    virtual ~IAutomationIntake() = default;
    // Passes the event to the automation engine when one is configured.
    [[nodiscard]] virtual QCoro::Task<void> submitEvent(AutomationEvent event) = 0;
    // Whether the automation sources have an attachment spool.
    [[nodiscard]] virtual bool hasAttachmentSpool() const = 0;
    // Copies the file into the spool (per-file size limit); throws the spool's error.
    [[nodiscard]] virtual QCoro::Task<EventAttachment> spool(QString filePath) = 0;
};

} // namespace quillmar::runtime
