/*
 * Keeps submitted events in memory and answers for attachment spooling; the disk is touched only
 * when `spoolFolder` is set.
 */
#include "RecordingAutomationIntake.h"

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {

RecordingAutomationIntake::RecordingAutomationIntake() = default;
RecordingAutomationIntake::RecordingAutomationIntake(CallLog log) : log(std::move(log)) {}
RecordingAutomationIntake::~RecordingAutomationIntake() = default;

QCoro::Task<void> RecordingAutomationIntake::submitEvent(AutomationEvent event)
{
    if (log)
        log->append(u"submitEvent " + event.type);
    events.append(std::move(event));
    co_return;
}

bool RecordingAutomationIntake::hasAttachmentSpool() const
{
    return withSpool || !spoolFolder.isEmpty();
}

QCoro::Task<EventAttachment> RecordingAutomationIntake::spool(QString filePath)
{
    if (log)
        log->append(u"spool " + filePath);
    if (spoolFolder.isEmpty()) {
        // The local is what `co_return` moves out, so `spooled` still answers the next call.
        EventAttachment given = spooled;
        co_return given;
    }
    const QString name = QFileInfo(filePath).fileName();
    const QString copy = spoolFolder + u"/spooled-" + name;
    // QFile::copy does not overwrite: a second file of the same name leaves the first copy, and
    // the size below is then that copy's.
    QFile::copy(filePath, copy);
    co_return EventAttachment{.name = name, .spoolPath = copy, .bytes = QFileInfo(copy).size(), .contentType = {}};
}

} // namespace quillmar::runtime::tests
