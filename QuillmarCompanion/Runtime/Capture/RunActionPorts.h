#pragma once
// What a phone's run action reaches: the owner that carries the request out (the capture
// outbox service) and the senders that send a drafted e-mail or text through a connector.
//
// Main thread only. A request's credentials and the drafts are secrets of the user's: they
// reach the sender and nothing else, and are never logged.

#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Coding/StringMap.h"
#include "models/Jobs/JobRunAction.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Carries out one run action and answers it through `reply`; answers nothing once `stop` is
// cancelled.
class IRunActions {
public:
    virtual ~IRunActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                                             async::CancellationToken stop) = 0;
};

// What a sender reports of one send.
struct RunActionSendResult {
    bool success = false;
    QString summary;
    std::optional<QString> detail;

    friend bool operator==(const RunActionSendResult&, const RunActionSendResult&) = default;
};

// The senders of the three connectors ("resend", "twilio", "quillmar-mail"): each takes the
// draft's bytes and the settings (the request's credentials, or the stored mail account) and
// reports the send. A send returns soon after `stop` is cancelled; what it reports then is
// not used. Throws nothing.
class IRunActionSenders {
public:
    virtual ~IRunActionSenders() = default;
    [[nodiscard]] virtual QCoro::Task<RunActionSendResult> send(QString connectorID, QByteArray draft,
                                                                StringMap settings,
                                                                async::CancellationToken stop) = 0;
};

// "“<connector>” can’t be run from Quillmar yet.": the answer for a connector no sender serves.
[[nodiscard]] QString cannotRunSentence(const QString& connectorID);

} // namespace quillmar::runtime
