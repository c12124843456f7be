#pragma once
// The automation centre's question of which runtimes can take an automation's run now. The
// centre holds the probe; the probe holds the runtime weakly and, once the runtime is gone,
// answers that nothing is available, so nothing is scheduled on this computer.
//
// Main thread: the probe is called, and answers, there.

#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"

#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar::runtime {

using automationkit::RuntimeAvailability;

// What the runtime answers for one automation; without its owner here, nothing is available.
class IAutomationAvailability {
public:
    virtual ~IAutomationAvailability() = default;
    [[nodiscard]] virtual QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) = 0;
};

class AbsentAutomationAvailability final : public IAutomationAvailability {
public:
    QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) override;
};

using AvailabilityProbe = std::function<QCoro::Task<RuntimeAvailability>(Automation)>;

// The probe: `availability`'s answer while `runtime` lives, else the all-false, all-empty one.
[[nodiscard]] AvailabilityProbe runtimeAvailabilityProbe(QPointer<QObject> runtime,
                                                         std::shared_ptr<IAutomationAvailability> availability);

} // namespace quillmar::runtime
