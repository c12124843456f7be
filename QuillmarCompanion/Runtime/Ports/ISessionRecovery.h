#pragma once
// Recovery of the sessions after a restart, as the start-up awaits it.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ISessionRecovery {
public:
    virtual ~ISessionRecovery() = default;
    [[nodiscard]] virtual QCoro::Task<void> recoverSessions() = 0;
};

} // namespace quillmar::runtime
