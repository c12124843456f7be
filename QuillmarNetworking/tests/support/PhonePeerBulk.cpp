// The phone peer's bulk transfers: the same sender and receiver the computer runs, with the
// phone's sealer.

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"

namespace quillmar::testing {

// The transfer runs beside the link: it touches no socket, sequence counter or replay guard of the
// peer, and the only member it uses is the injected clock, so it works without a connected link.
QCoro::Task<bulk::P2PBulkOutcome> PhonePeer::sendBulk(QString serviceName, link::PayloadSealer sealer, QString file,
                                                      bulk::BulkDiscovery discovery)
{
    bulk::ChunkTransform seal = [sealer](const QByteArray& chunk) { return sealer.sealData(chunk); };
    // The sender is a local of this coroutine, so it stays alive in the coroutine's frame until
    // the outcome has come back.
    bulk::P2PBulkSender sender(std::move(serviceName), std::move(seal), m_clock, std::move(discovery));
    // The call's temporaries end before the wait.
    QCoro::Task<bulk::P2PBulkOutcome> sending = sender.send(std::move(file));
    bulk::P2PBulkOutcome outcome = co_await sending;
    co_return outcome;
}

QCoro::Task<bulk::P2PBulkOutcome> PhonePeer::receiveBulk(QString serviceName, link::PayloadSealer sealer,
                                                         QString destination, std::optional<qint64> size,
                                                         bulk::BulkDiscovery discovery, QHostAddress listenAddress)
{
    // The mirror of the sending side: each box that arrives is opened instead of sealed. The
    // lambda holds its own copy of the sealer, so it does not depend on the parameter.
    bulk::ChunkTransform open = [sealer](const QByteArray& box) { return sealer.openData(box); };
    bulk::P2PBulkReceiver receiver(std::move(serviceName), std::move(open), m_clock, std::move(discovery),
                                   std::move(listenAddress));
    QCoro::Task<bulk::P2PBulkOutcome> receiving = receiver.receive(std::move(destination), size);
    bulk::P2PBulkOutcome outcome = co_await receiving;
    co_return outcome;
}

} // namespace quillmar::testing
