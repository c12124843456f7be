#pragma once
// The one owner of the start-up's `IStartupCapture` steps: browser capture goes to the capture
// outbox service's switch, the skill packs' folder and the pack health engine to the
// skill-pack centre, the usage ledger to the runtime's ledger. A step whose owner is gone does
// nothing; so does the ledger's when the environment gave a ledger of its own, which keeps its
// own book.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QPointer>

#include <memory>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class CaptureOutboxService;
class ForwardedUsageLedger;
class SkillPackCenter;

class ForwardedStartupCapture final : public IStartupCapture {
public:
    struct Owners {
        QPointer<CaptureOutboxService> capture;
        // Where "companion.captureIngressEnabled" is read; outlives this owner.
        UserDefaults* defaults = nullptr;
        std::shared_ptr<SkillPackCenter> skillPacks;
        // The runtime's ledger; none when the environment gave one of its own.
        std::shared_ptr<ForwardedUsageLedger> usageLedger = nullptr;
    };

    explicit ForwardedStartupCapture(Owners owners) : m_owners(std::move(owners)) {}

    void setUpSkillPacks(QString dataFolder) override;
    void createUsageLedger(QString path, int runLimit) override;
    // Turns browser capture on when the setting is true (false when absent); nothing otherwise,
    // so the shared suite keeps what an earlier run published.
    QCoro::Task<void> enableBrowserCapture() override;
    void givePackHealthEngine(std::optional<QString> containerEnginePath) override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
