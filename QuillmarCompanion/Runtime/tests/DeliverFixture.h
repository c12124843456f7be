#pragma once
// The session services' runtime with the real capture outbox service and the real reattach of
// worker supervision; the outbox surfacing and the supervisors of other machines are recording
// fakes writing into the hub's call log. Folders lie under the runtime's Application Support.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "SessionFixture.h"
#include "support/RecordingOutboxSurfacing.h"
#include "support/RecordingSupervisors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {

struct DeliverFixture : SessionFixture {
    std::shared_ptr<RecordingOutboxSurfacing> surfacing = std::make_shared<RecordingOutboxSurfacing>(calls);
    std::shared_ptr<RecordingSupervisors> supervisors = std::make_shared<RecordingSupervisors>();

    DeliverFixture() { runtime = composeRuntime(deliverEnvironment()); }

    [[nodiscard]] Environment deliverEnvironment()
    {
        Environment environment = sessionEnvironment();
        environment.recoveryHelpers = nullptr;
        environment.snapshotSources = nullptr;
        environment.outboxSurfacing = surfacing;
        environment.supervisedWorkers = supervisors;
        return environment;
    }

    [[nodiscard]] QString support() const { return folder.filePath(QStringLiteral("support")); }
    [[nodiscard]] QString staging() const { return support() + u"/Quillmar/Automation/staging"; }
    [[nodiscard]] CaptureOutboxService& capture() const { return runtime->capture(); }

    // Writes `size` bytes at `path`, its folders made, dated `modified` seconds after the epoch.
    static void writeFile(const QString& path, qint64 size = 10, qint64 modified = 1'700'000'000)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the fixture file");
        out.write(QByteArray(size, 'x'));
        out.flush();
        out.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime);
    }
};

} // namespace quillmar::runtime::tests
