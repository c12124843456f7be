/*
 * Builds the pieces of a live field session from one set of dependencies. The adapters in the
 * unnamed namespace put the `field_sessions` classes behind the runtime's interfaces, and the
 * factories hand them out as shared pointers. Each factory call makes a new object, so two
 * sessions share no sampler, server or ingress. The LiveKit factory waits on the vault and may
 * give a null pointer; the coordinator, media server and sampler factories are plain calls that
 * give an object.
 */
#include "QuillmarCompanion/Runtime/Capture/Field/FieldSessionParts.h"

#include "QuillmarCompanion/Runtime/Capture/Field/FieldCoordinator.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include "QuillmarCore/FieldSessions/LiveKitIngress.h"
#include "QuillmarCore/FieldSessions/MentraFrameSampler.h"
#include "QuillmarCore/FieldSessions/MentraIngestServer.h"

#include <array>

namespace quillmar::runtime {

namespace {

// Turns the sampler's separate sequence number and bytes into one `FieldFrame` for the callback.
class SessionFrameSampler final : public IMentraFrameSampler {
public:
    SessionFrameSampler(const Clock& clock, IFieldSessionParts::FrameCallback onFrame, QString program)
        : m_sampler(
              clock,
              [onFrame = std::move(onFrame)](quint64 seq, QByteArray jpeg) {
                  // An empty `std::function` throws when called, so without a callback the frames
                  // are dropped here.
                  if (onFrame)
                      onFrame(FieldFrame{seq, std::move(jpeg)});
              },
              std::move(program))
    {
    }
    void start(const QString& streamURL) override { m_sampler.start(streamURL); }
    void stop() override { m_sampler.stop(); }

private:
    field_sessions::MentraFrameSampler m_sampler;
};

class LocalMediaServer final : public IMentraIngestServer {
public:
    explicit LocalMediaServer(field_sessions::MentraIngestServer::Deps deps) : m_server(std::move(deps)) {}
    QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) override
    {
        // Only the session's ID is passed on; the rest of the start message is not used.
        return m_server.start(session.sessionID);
    }
    QCoro::Task<void> stop() override { return m_server.stop(); }

private:
    field_sessions::MentraIngestServer m_server;
};

class SessionLiveKitIngress final : public ILiveKitIngress {
public:
    SessionLiveKitIngress(field_sessions::LiveKitCredentials credentials, const Clock& clock)
        : m_ingress(std::move(credentials), clock)
    {
    }
    QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) override
    {
        return m_ingress.createIngress(session.sessionID);
    }
    StringMap workerEnvironment(const QString& identity, const std::optional<QString>& visionModelID,
                                const std::optional<QString>& prompt) override
    {
        return m_ingress.workerEnvironment(identity, visionModelID, prompt);
    }
    QCoro::Task<void> deleteIngress() override { return m_ingress.deleteIngress(); }

private:
    field_sessions::LiveKitIngress m_ingress;
};

} // namespace

FieldSessionParts::FieldSessionParts(Deps deps) : m_deps(std::move(deps)) {}

QCoro::Task<std::optional<FieldVision>> FieldSessionParts::visionClient()
{
    // Not a coroutine itself: the task of `makeClient` goes straight to the caller.
    return FieldCoordinator::makeClient(m_deps.defaults, m_deps.readKey);
}

std::shared_ptr<IFieldCoordinator> FieldSessionParts::makeCoordinator(FieldCoordinatorSetup setup)
{
    return std::make_shared<FieldCoordinator>(std::move(setup), m_deps.clock);
}

QCoro::Task<std::shared_ptr<ILiveKitIngress>> FieldSessionParts::makeLiveKitIngress()
{
    using field_sessions::LiveKitCredentials;
    // This copy of the pointer keeps the vault alive across the waits below.
    const std::shared_ptr<ICredentialVault> vault = m_deps.vault;
    if (!vault)
        co_return std::shared_ptr<ILiveKitIngress>();
    // Read one after the other; each name is made before its wait.
    std::array<std::optional<QString>, 3> values;
    const std::array<QString, 3> names{QString::fromUtf16(LiveKitCredentials::kURLVariable),
                                       QString::fromUtf16(LiveKitCredentials::kKeyVariable),
                                       QString::fromUtf16(LiveKitCredentials::kSecretVariable)};
    for (std::size_t index = 0; index < names.size(); ++index) {
        QCoro::Task<std::optional<QString>> reading = vault->byokSecret(names[index]);
        // A secret that is not stored leaves its slot empty, and the loop still reads the others.
        values[index] = co_await std::move(reading);
    }
    // The order is URL, key, secret, as in `names`. Incomplete credentials end in the same null
    // pointer as a missing vault, so the caller has one case to check.
    std::optional<LiveKitCredentials> credentials = LiveKitCredentials::from(values[0], values[1], values[2]);
    if (!credentials)
        co_return std::shared_ptr<ILiveKitIngress>();
    // The clock is read from `m_deps` after the waits, so the parts must live until this task
    // ends.
    co_return std::make_shared<SessionLiveKitIngress>(std::move(*credentials), m_deps.clock);
}

std::shared_ptr<IMentraIngestServer> FieldSessionParts::makeMediaServer()
{
    return std::make_shared<LocalMediaServer>(
        field_sessions::MentraIngestServer::systemDeps(m_deps.clock, m_deps.defaults));
}

std::shared_ptr<IMentraFrameSampler> FieldSessionParts::makeFrameSampler(FrameCallback onFrame)
{
    return std::make_shared<SessionFrameSampler>(m_deps.clock, std::move(onFrame), m_deps.ffmpeg);
}

} // namespace quillmar::runtime
