#pragma once
// One occurrence that may start automations (a pull request opened, a chat message, a mail,
// a file in a watched folder, a webhook call, a captured page, a schedule falling due, a
// manual launch), and the files that travel with it. Every source builds this one record and
// hands it to the automation engine; the phone link carries it whole.
//
// Reading is strict: every member but `subject` (and an attachment's `contentType`) must be
// there. "time" takes the date form of the coder that carries the event.

#include "models/Automation/JSONValue.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct EventAttachment {
    // Scheme of a spool location that names a file still being transferred from a peer.
    static constexpr QStringView kCaptureTransferScheme = u"capture-transfer://";

    // The file's name as a job sees it.
    QString name;
    // Absolute path of the copy in the attachment spool.
    QString spoolPath;
    qint64 bytes = 0;
    std::optional<QString> contentType;

    // The transfer a "capture-transfer://" + UUID location names; none for anything else (an
    // absolute path above all). Events that arrive from a peer keep only attachments of this
    // form, so a phone can never point a job at a file of this computer.
    [[nodiscard]] std::optional<QUuid> captureTransferID() const;

    void encode(JsonObjectWriter& out) const;
    static EventAttachment decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(EventAttachment, name, spoolPath, bytes, contentType)
};

struct AutomationEvent {
    QString id;
    // Scheme of the source kind, "://" and the watched target.
    QString source;
    // Dotted lower-case kind, such as "github.pr.opened".
    QString type;
    Date time;
    // A one-line human summary.
    std::optional<QString> subject;
    JSONValue data;
    QList<EventAttachment> attachments;
    StringMap metadata;

    void encode(JsonObjectWriter& out) const;
    static AutomationEvent decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(AutomationEvent, id, source, type, time, subject, data, attachments, metadata)
};

} // namespace quillmar
