#pragma once
// The runtime's run state and the one status line the user sees, with the storage problems
// found while the runtime runs. Main thread only; every property announces its changes.

#include "QuillmarCompanion/Runtime/Ports/IListenState.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class StatusService final : public QObject, public IStatusSink {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<IListenState> listenState{QStringLiteral("StatusService.listenState")};
    };

    explicit StatusService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const std::optional<QString>& statusMessage() const { return m_statusMessage.get(); }
    void setStatusMessage(std::optional<QString> message) { m_statusMessage.set(std::move(message)); }
    // True from `start` until a fatal start-up failure.
    [[nodiscard]] bool isRunning() const { return m_isRunning.get(); }
    void setRunning(bool running) { m_isRunning.set(running); }
    // Guards `start` so that it runs once.
    [[nodiscard]] bool didStart() const { return m_didStart.get(); }
    void setDidStart(bool started) { m_didStart.set(started); }

    // Storage problems reported so far, oldest first; each is kept once.
    [[nodiscard]] const QStringList& storageWarnings() const { return m_storageWarnings.get(); }
    void addStorageWarning(const QString& warning) override;

    // "Listening on port <n>" once the device link has a port, else "Starting…" while the
    // runtime runs and "Stopped" when it does not.
    [[nodiscard]] QString statusText() const;

Q_SIGNALS:
    void statusMessageChanged();
    void isRunningChanged();
    void didStartChanged();
    void storageWarningsChanged();

private:
    Deps m_deps;
    Tracked<std::optional<QString>> m_statusMessage{[this] { Q_EMIT statusMessageChanged(); }};
    Tracked<bool> m_isRunning{[this] { Q_EMIT isRunningChanged(); }, false};
    Tracked<bool> m_didStart{[this] { Q_EMIT didStartChanged(); }, false};
    Tracked<QStringList> m_storageWarnings{[this] { Q_EMIT storageWarningsChanged(); }};
};

} // namespace quillmar::runtime
