#pragma once
// Turns the events of the OpenCode server's event stream (one JSON object per "data:" line,
// with "type" and "properties") into worker event kinds, approval requests the agent waits on,
// and chat messages from the worker.
//
// Pure: no state of its own, no I/O, no locks, no log. The session state belongs to the
// caller, who translates one event at a time, in order. Nothing here fails: input that does
// not fit gives no output and leaves the state as it was.
//
// What the server sends, and how it is read:
// - permission requests come as "permission.asked" ("permission" is the kind, "patterns" the
//   patterns, "tool"."callID" the call); "permission.updated" is read too;
// - the user's own prompt comes back as the text part of a message whose "message.updated"
//   has role "user": those parts give nothing;
// - a subagent runs in a session of its own: once the state holds the adapter's session id,
//   an event naming another session gives only its permission requests;
// - a "session.error" (an abort among others) makes the next "session.idle" a failed
//   `finishedTask` with the error's message as summary;
// - a tool is announced once it shows a non-empty input (or runs), so the summary holds it;
// - the start-up's plugin, catalog and similar notices are known and quiet.
//
// Where this translator is stricter than a plain client:
// - the danger markers are searched in the whole title, every pattern and the whole metadata;
// - an approval carries `policyInput`, what the runtime's policy check judges: the metadata's
//   "command", else the compact JSON of the named tool call's input, else the metadata;
// - a permission or session id outside [A-Za-z0-9_]+ gives no approval (both go into the
//   answer's path);
// - a turn's tool labels, announced ids, inputs and user message ids are dropped at its
//   "session.idle";
// - token counts are read only when integral and saturate; a non-finite cost is ignored.

#include "adapters/Framework/TranslatorOutput.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Date.h"
#include "models/Workers/ModelCallTrouble.h"
#include "models/Workers/RiskLevel.h"
#include "models/Workers/WorkerUsage.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::opencode {

class OpenCodeStreamTranslator {
public:
    OpenCodeStreamTranslator() = delete;

    using Context = adapters::TranslationContext;

    // A permission OpenCode waits on, with what the answer needs.
    struct Approval {
        ApprovalRequest request;
        QString permissionID;
        QString sessionID;
        // The whole input the runtime's policy check judges; none without one.
        std::optional<adapters::PolicyInput> policyInput;
        QUILLMAR_RECORD_FIELDS(Approval, request, permissionID, sessionID, policyInput)
    };
    using Output = adapters::TranslatorOutput<Approval>;

    // One per adapter, owned by the caller.
    struct SessionState {
        // The adapter's own session: set once, never replaced.
        std::optional<QString> sessionID;
        // This turn's tool part ids and the names shown for them.
        QMap<QString, QString> toolLabelsByID;
        QSet<QString> invokedToolIDs;
        // The latest assistant text not yet delivered.
        QString pendingText;
        WorkerUsage usage;
        // This turn's tool inputs as compact JSON, by call id.
        QMap<QString, QString> toolInputsByCallID;
        // This turn's messages of the user.
        QSet<QString> userMessageIDs;
        // The message of a "session.error" the turn ends with.
        std::optional<QString> turnError;
        // The kind of failure that error tells of ("capacity", "provider-server-error").
        std::optional<QString> turnFailureKind;

        QUILLMAR_RECORD_FIELDS(SessionState, sessionID, toolLabelsByID, invokedToolIDs, pendingText, usage,
                               toolInputsByCallID, userMessageIDs, turnError, turnFailureKind)
    };

    // The outputs of one event's data, in order.
    [[nodiscard]] static QList<Output> translate(QByteArrayView data, const Context& context, SessionState& state,
                                                 const Date& now);

    // --- Fixed tables.
    [[nodiscard]] static const QSet<QString>& quietEventTypes();
    [[nodiscard]] static const QStringList& knownPrefixes();
    [[nodiscard]] static const QStringList& readOnlyKinds();

    // --- Pieces of `translate`.
    [[nodiscard]] static QString sessionErrorMessage(const QJsonObject& properties);
    // What a "session.error" tells of a model call that failed; none for any other error.
    [[nodiscard]] static std::optional<ModelCallTrouble::Trouble> sessionErrorTrouble(const QJsonObject& properties);
    [[nodiscard]] static QString permissionTitle(const QJsonObject& properties);
    [[nodiscard]] static QString permissionDetail(const QJsonObject& properties);
    [[nodiscard]] static RiskLevel permissionRisk(const QJsonObject& properties);
    [[nodiscard]] static std::optional<QString> toolErrorSummary(const QJsonValue& error);
    [[nodiscard]] static bool isQuietEventType(const QString& type);
};

} // namespace quillmar::opencode
