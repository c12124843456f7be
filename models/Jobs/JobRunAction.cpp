#include "models/Jobs/JobRunAction.h"


namespace quillmar {

std::optional<JobRunAction::Presentation> JobRunAction::presentation(const QString& connectorID)
{
    if (connectorID == u"resend")
        return Presentation{QStringLiteral("Send emails"), QStringLiteral("envelope"),
                            QStringLiteral("Send the drafted emails via Resend? This computer sends them exactly as drafted.")};
    if (connectorID == u"quillmar-mail")
        return Presentation{QStringLiteral("Send emails"), QStringLiteral("envelope"),
                            QStringLiteral("Send the drafted emails from the mail account on your computer?")};
    if (connectorID == u"twilio")
        return Presentation{QStringLiteral("Send texts"), QStringLiteral("message"),
                            QStringLiteral("Send the drafted texts via Twilio? Sends exactly the drafted texts. "
                                           "A \u201cReply STOP to opt out\u201d line is appended to each message.")};
    return std::nullopt;
}

QList<JobRunAction> JobRunAction::actions(const JobContract* contract)
{
    QList<JobRunAction> offered;
    if (!contract)
        return offered;
    for (const JobContract::Slot& slot : contract->outputs) {
        if (!slot.connectorID || !slot.schemaID)
            continue;
        const auto shown = presentation(*slot.connectorID);
        if (!shown)
            continue;
        offered.append(JobRunAction{slot.id, *slot.connectorID, shown->title, shown->systemImage, shown->confirmMessage});
    }
    return offered;
}


// ---------------------------------------------------------------------------------------
// RunActionRequest

void RunActionRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"slotID", slotID);
    out.write(u"connectorID", connectorID);
    out.write(u"title", title);
    out.write(u"credentials", credentials);
}

RunActionRequest RunActionRequest::decode(const JsonObjectReader& in)
{
    RunActionRequest request;
    request.id = in.required<QUuid>(u"id");
    request.workerID = in.required<WorkerID>(u"workerID");
    request.slotID = in.required<QString>(u"slotID");
    request.connectorID = in.required<QString>(u"connectorID");
    request.title = in.required<QString>(u"title");
    request.credentials = in.required<StringMap>(u"credentials");
    return request;
}


// ---------------------------------------------------------------------------------------
// RunActionResult

void RunActionResult::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"success", success);
    out.write(u"summary", summary);
    out.write(u"detail", detail);
}

RunActionResult RunActionResult::decode(const JsonObjectReader& in)
{
    RunActionResult result;
    result.id = in.required<QUuid>(u"id");
    result.workerID = in.required<WorkerID>(u"workerID");
    result.success = in.required<bool>(u"success");
    result.summary = in.required<QString>(u"summary");
    result.detail = in.optional<QString>(u"detail");
    return result;
}


} // namespace quillmar
