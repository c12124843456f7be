/*
 * Builds a transport session server together with the replay guard, marks file and intake it
 * depends on, then forwards the runtime's calls to it. What the server hears takes the other way,
 * through the intake set as its delegate. Objects come only from make, which finishes the wiring
 * that the private constructor leaves open.
 */
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkIntake.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "QuillmarNetworking/Transport/SessionServer.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

namespace quillmar::runtime {

LocalLinkServer::LocalLinkServer(std::shared_ptr<link::ReplayGuard> guard,
                                 std::shared_ptr<transport::ReplayMarksFile> marks)
    : m_guard(std::move(guard)), m_marks(std::move(marks))
{
}

std::shared_ptr<LocalLinkServer> LocalLinkServer::make(Deps deps)
{
    // Guard and marks file are defaulted separately, so a caller may share one and leave the other
    // to be made here.
    if (!deps.guard)
        deps.guard = std::make_shared<link::ReplayGuard>(deps.clock);
    if (!deps.marks)
        deps.marks = std::make_shared<transport::ReplayMarksFile>(std::move(deps.marksPath));
    // The shared_ptr must own the object before weak_from_this is called below, or the intake
    // would get an empty pointer. make_shared cannot reach the private constructor.
    std::shared_ptr<LocalLinkServer> made(new LocalLinkServer(std::move(deps.guard), std::move(deps.marks)));
    // The intake gets a weak pointer because this object owns the intake; a strong one would form
    // a cycle and neither would be freed.
    made->m_intake = std::make_shared<DeviceLinkIntake>(deps.devices, deps.pairing, made->weak_from_this());
    transport::SessionServer::Limits limits;
    limits.budget = std::move(deps.budget);
    // The server gets the guard by reference and the marks file as a raw pointer. Both members are
    // declared before m_server, so they are destroyed after it.
    made->m_server = std::make_unique<transport::SessionServer>(deps.pairing.trust(), *made->m_guard,
                                                                made->m_marks.get(), deps.clock, std::move(limits));
    made->m_server->setQuicIdentity(std::move(deps.identity));
    made->m_server->setDelegate(made->m_intake);
    return made;
}

// Defined here because the header only forward-declares SessionServer, and unique_ptr needs the
// complete type to delete it.
LocalLinkServer::~LocalLinkServer() = default;

QCoro::Task<void> LocalLinkServer::start(QString machineName, quint16 port, bool advertise)
{
    co_await m_server->start(std::move(machineName), port, advertise);
}

std::optional<quint16> LocalLinkServer::boundPort() const { return m_server->boundPort(); }

bool LocalLinkServer::isAdvertised() const { return m_server->isAdvertised(); }

std::optional<quint16> LocalLinkServer::quicPort() const { return m_server->quicBoundPort(); }

void LocalLinkServer::stop()
{
    // The server closes everything before its first suspension.
    auto stopping = m_server->stop();
    // A QCoro task starts running when called, and dropping its handle does not cancel it, so the
    // rest of the stop goes on unawaited.
    Q_UNUSED(stopping);
}

QCoro::Task<void> LocalLinkServer::broadcast(link::Envelope envelope)
{
    co_await m_server->broadcast(std::move(envelope));
}

QCoro::Task<void> LocalLinkServer::send(link::Envelope envelope, DeviceID device)
{
    co_await m_server->send(std::move(envelope), device);
}

QCoro::Task<void> LocalLinkServer::sendEncoded(link::EncodedEnvelope encoded, DeviceID device)
{
    co_await m_server->sendEncoded(std::move(encoded), device);
}

QCoro::Task<void> LocalLinkServer::disconnect(DeviceID device)
{
    co_await m_server->disconnect(device);
}

QCoro::Task<void> LocalLinkServer::stopQUIC()
{
    co_await m_server->stopQUIC();
}

QCoro::Task<std::optional<QByteArray>> LocalLinkServer::spkiHash()
{
    co_return m_server->spkiHash();
}

QList<DeviceID> LocalLinkServer::connectedDevices() const { return m_server->connectedDevices(); }

} // namespace quillmar::runtime
