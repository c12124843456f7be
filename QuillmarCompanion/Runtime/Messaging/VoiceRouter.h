#pragma once
// The router of the phone's spoken requests: finds the worker a request is for (by its id,
// else by the wake name spoken, else by its name), and answers a status question by itself
// or hands the transcript to the worker's agent through the forward operation, the same gated
// send every chat message takes. Only a worker of this computer's registry is addressed.
//
// It keeps no state of its own: requests overlap freely and each is answered once. The
// transcript is the user's speech and no log line shows it; a line names the request and its
// route only.

#include "QuillmarVoice/Intents/VoiceRouteClassifier.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"
#include "protocol/Messages/WorkerCommand.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class VoiceRouter {
public:
    // The registry's workers (its snapshot with no recent events and no extras); none while
    // the registry is not open.
    using Registry = std::function<std::optional<QList<Worker>>()>;
    // Transcript to route: synchronous, never fails, safe on any thread.
    using Classify = std::function<voice::VoiceRouteKind(const QString&)>;
    // Hands the transcript to the worker's agent and answers what to say back; none when no
    // agent can be reached.
    using Forward = std::function<QCoro::Task<std::optional<QString>>(WorkerID, QString)>;

    static inline const QString kNotFound = QStringLiteral("I couldn't find that worker.");
    static inline const QString kCannotAnswer = QStringLiteral(" isn't able to answer right now.");

    // An empty `forward`: no agent can be reached.
    VoiceRouter(Registry registry, Classify classify, Forward forward = {});

    // Never fails: a worker not found gets a fresh random worker id in the reply.
    [[nodiscard]] QCoro::Task<VoiceReply> route(VoiceRequest request) const;

    // The worker with the target id; else the first whose wake name, then the first whose
    // name, equals the spoken wake name folded for case and diacritics and trimmed (a blank
    // one finds none). The transcript plays no part.
    [[nodiscard]] static std::optional<Worker> findWorker(const VoiceRequest& request, const QList<Worker>& workers);

private:
    Registry m_registry;
    Classify m_classify;
    Forward m_forward;
};

} // namespace quillmar::runtime
