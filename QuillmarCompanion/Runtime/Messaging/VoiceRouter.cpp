/*
 * Matches a spoken request to one worker of the registry's current list, then answers from that
 * worker's status or awaits the forward operation for an answer. The list is fetched once per
 * request, so lookup and reply work on the same copy of the worker even if the registry changes
 * during the wait. Each reply built here carries the request's id, which lets the caller pair
 * overlapping requests with their answers.
 */
#include "QuillmarCompanion/Runtime/Messaging/VoiceRouter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Uuid.h"

namespace quillmar::runtime {

namespace {

void logRoute(const VoiceRequest& request, QStringView route)
{
    qCInfo(lcRuntime).noquote() << u"voice: request " + uuidText(request.id) + u" routed " + route;
}

} // namespace

VoiceRouter::VoiceRouter(Registry registry, Classify classify, Forward forward)
    : m_registry(std::move(registry)), m_classify(std::move(classify)), m_forward(std::move(forward))
{
}

std::optional<Worker> VoiceRouter::findWorker(const VoiceRequest& request, const QList<Worker>& workers)
{
    // A target id that matches no worker does not end the search; the wake name is tried next.
    if (request.targetWorkerID) {
        for (const Worker& worker : workers) {
            if (worker.id == *request.targetWorkerID)
                return worker;
        }
    }
    if (!request.wakeName)
        return std::nullopt;
    const QString spoken = voice::WakeNameResolver::normalised(*request.wakeName);
    // Without this stop, a blank spoken name would equal the blank wake name of a worker that has
    // none.
    if (spoken.isEmpty())
        return std::nullopt;
    // Two passes, so a wake name anywhere in the list beats a plain name: if the first worker is
    // named Otto and the third has the wake name Otto, "otto" finds the third.
    for (const Worker& worker : workers) {
        if (voice::WakeNameResolver::normalised(worker.wakeName) == spoken)
            return worker;
    }
    for (const Worker& worker : workers) {
        if (voice::WakeNameResolver::normalised(worker.name) == spoken)
            return worker;
    }
    return std::nullopt;
}

QCoro::Task<VoiceReply> VoiceRouter::route(VoiceRequest request) const
{
    // Copied before any suspension: the router may go while the forward is awaited.
    const Forward forward = m_forward;
    const std::optional<QList<Worker>> workers = m_registry ? m_registry() : std::nullopt;
    // A registry that is not open and a request that matches no worker end alike, in the not-found
    // reply.
    const std::optional<Worker> worker = workers ? findWorker(request, *workers) : std::nullopt;
    if (!worker) {
        logRoute(request, u"nowhere (no such worker)");
        co_return VoiceReply{request.id, WorkerID(randomUuid()), kNotFound};
    }
    if (m_classify(request.transcript) == voice::VoiceRouteKind::statusQuery) {
        logRoute(request, u"statusQuery");
        co_return VoiceReply{request.id, worker->id, worker->name + u" is " + rawValue(worker->status) + u'.'};
    }
    logRoute(request, u"forwardToAgent");
    std::optional<QString> answer;
    if (forward)
        answer = co_await forward(worker->id, request.transcript);
    // An empty answer is still an answer and is passed on as it is; the fallback sentence needs no
    // separator because its text starts with a space.
    co_return VoiceReply{request.id, worker->id, answer ? *answer : worker->name + kCannotAnswer};
}

} // namespace quillmar::runtime
