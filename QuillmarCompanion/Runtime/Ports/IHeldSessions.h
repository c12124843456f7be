#pragma once
// Sessions held by a supervisor on another machine: after a restart each asks its supervisor
// for the journal entries it missed.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IHeldSessions {
public:
    virtual ~IHeldSessions() = default;
    [[nodiscard]] virtual QCoro::Task<void> reconcileHeldSessions() = 0;
};

} // namespace quillmar::runtime
