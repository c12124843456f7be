#pragma once
// The stand-in for the owner of held sessions the runtime's session services call, until the
// held-session journal exchange is built. It logs its absence once on first use and answers
// as the runtime treats a missing owner: nothing reconciled.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IHeldSessions.h"

namespace quillmar::runtime {

class AbsentHeldSessions final : public IHeldSessions {
public:
    AbsentHeldSessions();
    QCoro::Task<void> reconcileHeldSessions() override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
