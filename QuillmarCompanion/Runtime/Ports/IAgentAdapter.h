#pragma once
// The adapter that drives one started worker's agent runtime. The runtime holds it in its
// record of attached workers and puts prompts to it; the adapter framework supplies the
// implementations.

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IAgentAdapter {
public:
    virtual ~IAgentAdapter() = default;
    // Puts a prompt to the agent as the user's next turn; throws when it was not delivered.
    virtual QCoro::Task<> send(QString prompt) = 0;
};

} // namespace quillmar::runtime
