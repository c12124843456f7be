#pragma once
// Stand-in until the move service: no case has a known origin, and every workspace folder
// looks empty.

#include "QuillmarCompanion/Runtime/Ports/ICaseWorkspaceFacts.h"

namespace quillmar::runtime {

class AbsentCaseWorkspaceFacts final : public ICaseWorkspaceFacts {
public:
    QCoro::Task<std::optional<QString>> caseOriginURL(WorkSessionID, WorkspaceLease) override { co_return std::nullopt; }
    QCoro::Task<WorkspaceFacts> localWorkspaceFacts(WorkSessionID) override { co_return WorkspaceFacts{}; }
};

} // namespace quillmar::runtime
