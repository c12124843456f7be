#include "QuillmarCompanion/Runtime/Hub/TraySurface.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RuntimeTraySurface final : public TraySurface {
public:
    RuntimeTraySurface(CompanionRuntime& runtime, QObject* parent)
        : TraySurface(parent), m_runtime(&runtime), m_fleet(*fleetSurface(runtime, this))
    {
        connect(&runtime, &CompanionRuntime::isRunningChanged, this, &TraySurface::statusTextChanged);
        connect(&runtime, &CompanionRuntime::listeningPortChanged, this, &TraySurface::statusTextChanged);
        connect(&runtime, &CompanionRuntime::statusMessageChanged, this, &TraySurface::statusMessageChanged);
    }

    FleetSurface& fleet() override { return m_fleet; }
    QString statusText() const override { return m_runtime ? m_runtime->statusText() : QString(); }
    std::optional<QString> statusMessage() const override
    {
        return m_runtime ? m_runtime->statusMessage() : std::nullopt;
    }

    void setNotifier(Notify notify) override
    {
        if (!m_runtime)
            return;
        // A filed capture tells the user the same way.
        if (const std::shared_ptr<CaptureIngest>& ingest = m_runtime->captureIngest())
            ingest->ports().notify = [notify](const QString& title, const QString& body) { notify(title, body); };
        if (AutomationCenter* center = m_runtime->automation().center())
            center->userNotification = std::move(notify);
    }

private:
    QPointer<CompanionRuntime> m_runtime;
    FleetSurface& m_fleet;
};

} // namespace

TraySurface::~TraySurface() = default;

TraySurface* traySurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeTraySurface(runtime, parent);
}

TraySurface& TrayPort::open(QObject* owner) const
{
    return m_surface ? *m_surface : *traySurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_TraySurface.cpp"
