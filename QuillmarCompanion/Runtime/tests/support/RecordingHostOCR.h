#pragma once
// The host's text recognition as the test sets it: each set of files asked for noted, each
// file finished noted; given a clock, every file takes `perFile` of it and a stop is heeded
// before the next file.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"

#include <QList>
#include <QStringList>

#include <chrono>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime::tests {

class RecordingHostOCR final : public IHostOCR {
public:
    RecordingHostOCR();
    RecordingHostOCR(const Clock& clock, std::chrono::seconds perFile);
    ~RecordingHostOCR() override;

    // The names kept in `asked`, then each one in `recognized` as it is done.
    QCoro::Task<void> recognizeFiles(QString folder, QStringList names, async::CancellationToken stop) override;

    const Clock* clock = nullptr;
    std::chrono::seconds perFile{0};
    QList<QStringList> asked;
    QStringList recognized;
};

} // namespace quillmar::runtime::tests
