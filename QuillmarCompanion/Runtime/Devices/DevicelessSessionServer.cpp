/*
 * Acts as a session server with no devices behind it: a broadcast is logged and dropped, a send to
 * one device fails, and the other calls finish at once without doing anything.
 */
#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/ProtocolError.h"

namespace quillmar::runtime {

namespace {

void logNoBoundDevice(quint64 sequence)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("broadcast: no bound device connections; envelope seq %1 not sent locally").arg(sequence);
}

} // namespace

QCoro::Task<void> DevicelessSessionServer::broadcast(link::Envelope envelope)
{
    logNoBoundDevice(envelope.sequence);
    co_return;
}

QCoro::Task<void> DevicelessSessionServer::send(link::Envelope, DeviceID)
{
    // The co_return after the throw makes this a coroutine, so the error surfaces when the task is
    // awaited; without it the throw would leave the call itself.
    throw link::ProtocolError::notPaired();
    co_return;
}

QCoro::Task<void> DevicelessSessionServer::disconnect(DeviceID)
{
    co_return;
}

QCoro::Task<void> DevicelessSessionServer::stopQUIC()
{
    co_return;
}

QCoro::Task<std::optional<QByteArray>> DevicelessSessionServer::spkiHash()
{
    co_return std::nullopt;
}

} // namespace quillmar::runtime
