#pragma once
// The crew rules of a cloud service made without them (its own tests make it so; the
// composition gives the squad service's): no lead's brief is written, so a crew worker's first
// prompt stays the spawn's own; logs once. The program never binds it.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICrewCapacity.h"

namespace quillmar::runtime {

class AbsentCrewCapacity final : public ICrewCapacity {
public:
    AbsentCrewCapacity();
    QCoro::Task<std::optional<QString>> leadBrief(Squad squad, QString prompt, LaunchIntent intent) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
