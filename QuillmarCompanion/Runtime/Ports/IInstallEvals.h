#pragma once
// The install checks a phone asks for: a sandboxed worker checks a document solution against
// reference documents and its one result goes to the status line and the phones.

#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"

namespace quillmar::runtime {

class IInstallEvals {
public:
    virtual ~IInstallEvals() = default;
    // Starts the check; its result arrives later on its own. Never throws.
    [[nodiscard]] virtual QCoro::Task<void> startInstallEval(InstallEvalStart start) = 0;
};

} // namespace quillmar::runtime
