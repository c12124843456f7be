#pragma once
// The case outbox listing: which deliverables a session's outbox holds, as the phones see
// them. Main thread only.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IOutboxListing {
public:
    virtual ~IOutboxListing() = default;
    // Lists the session's outbox again and tells the phones when the list changed.
    virtual QCoro::Task<void> refreshSessionOutbox(WorkSessionID session) = 0;
};

} // namespace quillmar::runtime
