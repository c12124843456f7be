/*
 * Converts between Qt host addresses and the socket address structures the QUIC stack takes, and
 * opens client connections through that stack. The stack comes from a module loaded at run time,
 * so connect obtains it through quicStack first and returns null when that fails. It then ties the
 * certificate check to the pinned key hash before handing over.
 */
#include "QuillmarNetworking/Transport/QUICConnection.h"

#include "QuillmarNetworking/Transport/QUICTransport.h"

#include "models/Foundation/LoadedModule.h"

#include <netinet/in.h>

#include <cstring>
#include <exception>

namespace quillmar::transport {

QUICAddress QUICAddress::from(const QHostAddress& host, quint16 port)
{
    // Any host that is not IPv6 takes the second branch, so a null QHostAddress becomes 0.0.0.0.
    QUICAddress address;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        // Q_IPV6ADDR is already in network order, so unlike the port it is copied unswapped.
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        address.length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(host.toIPv4Address());
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

QHostAddress QUICAddress::host() const
{
    QHostAddress host;
    host.setAddress(reinterpret_cast<const sockaddr*>(&storage));
    return host;
}

quint16 QUICAddress::port() const
{
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

QString quicModuleFileName()
{
    return QStringLiteral("libquillmar-quic.so");
}

const QUICStack* quicStack(QString* error)
{
    return modules::loadModule<QUICStack>(quicModuleFileName(), "quillmar_quic_module",
                                          "QUIC (the local link's QUIC listener and client)", error);
}

std::unique_ptr<QUICConnection> QUICConnection::connect(const QUICAddress& local, const QUICAddress& remote,
                                                        const QUICTLSConfig& tls, Handlers handlers, QString* error)
{
    const QUICStack* stack = quicStack(error);
    if (!stack)
        return nullptr;
    QUICTLSConfig pinned = tls;
    // Overwrites any acceptsChain the caller set. The hash is captured by value, so the callback
    // does not need tls to outlive this call.
    pinned.acceptsChain = [pin = tls.pinnedSPKIHash](const QList<QByteArray>& chain) {
        // Called from inside GnuTLS: nothing may be thrown through it.
        try {
            return QUICTransport::acceptsServerChain(chain, pin);
        } catch (const std::exception&) {
            // An exception counts as a rejected chain.
            return false;
        }
    };
    return stack->connect(local, remote, pinned, std::move(handlers));
}

} // namespace quillmar::transport
