#pragma once
// One-tap actions on a finished job's outputs: an output slot bound to a connector and a
// document schema (drafted e-mails, drafted texts) can be sent through that connector. The
// phone offers the action, asks the user to confirm, sends a `RunActionRequest` and gets a
// `RunActionResult` back.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Coding/StringMap.h"
#include "models/Jobs/JobContract.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct JobRunAction {
    struct Presentation {
        QString title;
        QString systemImage;
        QString confirmMessage;
        friend bool operator==(const Presentation&, const Presentation&) = default;
    };

    QString slotID;
    QString connectorID;
    QString title;
    QString systemImage;
    // The question shown before the action runs.
    QString confirmMessage;

    // "slotID:connectorID".
    [[nodiscard]] QString id() const { return QString(slotID + u':' + connectorID); }

    // How the action of a connector is offered; none for a connector this computer cannot
    // send through.
    [[nodiscard]] static std::optional<Presentation> presentation(const QString& connectorID);
    // The actions of a contract's outputs bound to both a connector and a schema, in output
    // order; empty without a contract.
    [[nodiscard]] static QList<JobRunAction> actions(const JobContract* contract);

    QUILLMAR_RECORD_FIELDS(JobRunAction, slotID, connectorID, title, systemImage, confirmMessage)
};

// Sent by the phone to run one action. Read strictly: every key must be there. It carries
// credential values, so it has no printer and is never logged.
struct RunActionRequest {
    QUuid id;
    WorkerID workerID;
    QString slotID;
    // "resend", "quillmar-mail", "twilio".
    QString connectorID;
    QString title;
    // Credential values supplied with the request, by variable name; may be empty.
    StringMap credentials;

    void encode(JsonObjectWriter& out) const;
    static RunActionRequest decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(RunActionRequest, id, workerID, slotID, connectorID, title, credentials)
};

struct RunActionResult {
    // The request's id.
    QUuid id;
    WorkerID workerID;
    bool success = false;
    // One-line outcome shown to the user.
    QString summary;
    std::optional<QString> detail;

    void encode(JsonObjectWriter& out) const;
    static RunActionResult decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(RunActionResult, id, workerID, success, summary, detail)
};

} // namespace quillmar
