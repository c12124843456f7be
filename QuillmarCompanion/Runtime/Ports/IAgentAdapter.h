#pragma once
// The adapter that drives one started worker's agent runtime. The runtime holds it in its
// record of attached workers and puts prompts to it; the adapter framework supplies the
// implementations.

#include "protocol/Messages/WorkerCommand.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IAgentAdapter {
public:
    virtual ~IAgentAdapter() = default;
    // Puts a prompt to the agent as the user's next turn; throws when it was not delivered.
    virtual QCoro::Task<> send(QString prompt) = 0;
    // Carries out a verb the phone sent for this worker (status, pause, stop …); may throw.
    virtual QCoro::Task<> handle(WorkerCommand command) = 0;
};

} // namespace quillmar::runtime
