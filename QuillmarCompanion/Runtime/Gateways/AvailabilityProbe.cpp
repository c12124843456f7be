#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"

namespace quillmar::runtime {

namespace {

QCoro::Task<RuntimeAvailability> probeThrough(QPointer<QObject> runtime,
                                              std::shared_ptr<IAutomationAvailability> availability,
                                              Automation automation)
{
    if (!runtime || !availability)
        co_return RuntimeAvailability{};
    co_return co_await availability->runtimeAvailability(std::move(automation));
}

} // namespace

QCoro::Task<RuntimeAvailability> AbsentAutomationAvailability::runtimeAvailability(Automation automation)
{
    Q_UNUSED(automation);
    co_return RuntimeAvailability{};
}

AvailabilityProbe runtimeAvailabilityProbe(QPointer<QObject> runtime, std::shared_ptr<IAutomationAvailability> availability)
{
    return [runtime, availability = std::move(availability)](Automation automation) {
        return probeThrough(runtime, availability, std::move(automation));
    };
}

} // namespace quillmar::runtime
