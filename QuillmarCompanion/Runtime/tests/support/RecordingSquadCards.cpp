/*
 * Records approval cards as they go up and down, both calls sharing one `order` list.
 */
#include "RecordingSquadCards.h"

#include "models/Coding/Uuid.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quillmar::runtime::tests {

RecordingSquadCards::RecordingSquadCards() = default;
RecordingSquadCards::~RecordingSquadCards() = default;

QCoro::Task<void> RecordingSquadCards::post(ApprovalRequest request, WorkSessionID session)
{
    // Nothing is recorded until the wait ends, so a withdraw made meanwhile comes first in
    // `order`.
    if (slowPost)
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    // The id is read before the request is moved from.
    order.append(u"post " + uuidText(request.id));
    posted.append({std::move(request), session});
}

QCoro::Task<void> RecordingSquadCards::withdraw(QUuid requestID)
{
    order.append(u"withdraw " + uuidText(requestID));
    withdrawn.append(requestID);
    co_return;
}

} // namespace quillmar::runtime::tests
