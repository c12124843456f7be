#pragma once
// Phone requests that need only a short step here before another owner takes over: the names
// of the credentials this Mac holds, the preview request handed to the preview centre, and a
// Tossbin pull (peer to peer to the asking phone when it is on the local network and the file
// is large, else the Tossbin centre's ordinary path). Main thread only; it holds the launch
// and the device link weakly and the centres for its own life.
//
// Credential values never leave `credentialAvailability`: only names are answered, nothing is
// logged or kept.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class DeviceLinkService;
class ILaunchEnvironment;

class PhoneForwards final : public IPhoneLookups, public ITossbinPulls {
public:
    struct Deps {
        ILaunchEnvironment* launch = nullptr;
        DeviceLinkService* devices = nullptr;
        std::shared_ptr<IPreviewCentre> preview;
        std::shared_ptr<ITossbinCentre> tossbin;
    };
    explicit PhoneForwards(Deps deps);

    // The credential variables an agent would find set (non-empty) in a worker's launch
    // environment, and the mail settings stored non-empty; sorted, each once.
    QCoro::Task<QStringList> credentialAvailability() override;
    QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                            async::CancellationToken stop) override;
    QCoro::Task<void> answerTossbinPull(QUuid itemID, DeviceID device) override;

    // The failure text the phone's worker-start paths answer with.
    [[nodiscard]] static QString startFailureSentence(const QString& reason);

private:
    GuardedPort<ILaunchEnvironment> m_launch;
    QPointer<DeviceLinkService> m_devices;
    std::shared_ptr<IPreviewCentre> m_preview;
    std::shared_ptr<ITossbinCentre> m_tossbin;
};

} // namespace quillmar::runtime
