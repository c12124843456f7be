#pragma once
// Stand-in until the runtime host registry is built: no hosts, nothing recorded.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

namespace quillmar::runtime {

class AbsentRuntimeHosts final : public IRuntimeHosts {
public:
    AbsentRuntimeHosts();
    void record(const QString& hostID, const RuntimeHostSignal& signal, Date at) override;
    void recordAgentCounts(const QHash<QString, qint64>& counts, Date at) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
