#pragma once
// The status line as a test reads it: the message shown now, every one set in order, and the
// storage warnings added. The runtime status it reports is `runtimeStatus`'s, when set.

#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime::tests {

class RecordingStatusLine final : public IStatusLine {
public:
    RecordingStatusLine();
    ~RecordingStatusLine() override;

    // Kept in `storageWarnings`.
    void addStorageWarning(const QString& warning) override;
    const std::optional<QString>& statusMessage() const override;
    // Noted in `lines`, "<none>" for a line cleared.
    void setStatusMessage(std::optional<QString> message) override;
    // `runtimeStatus`'s answer; an empty status without it.
    MacRuntimeStatus macRuntimeStatus() const override;

    std::optional<QString> current;
    QStringList lines;
    QStringList storageWarnings;
    std::function<MacRuntimeStatus()> runtimeStatus;
};

} // namespace quillmar::runtime::tests
