#pragma once
// What the local link's Bonjour advert carries: the service type, the two TXT keys and their
// values, and the record a browse makes of one service. A TXT record holds both keys, "quic"
// before "spki", while the session server has a QUIC listener, and is absent otherwise.

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::transport {

namespace QuillmarService {

inline constexpr const char* kServiceType = "_quillmar._tcp";
inline constexpr const char* kBrowseDomain = "local.";

namespace TXTKey {
inline constexpr const char* kQuicPort = "quic";
inline constexpr const char* kSpkiHash = "spki";
} // namespace TXTKey

using TXTRecord = QMap<QString, QByteArray>;

// The advert's entries in their order: the UDP port in decimal, then the 32-byte hash in
// padded standard base64.
[[nodiscard]] QList<std::pair<QString, QByteArray>> advertTXT(quint16 quicPort, const QByteArray& spkiHash);

// The QUIC port and the SPKI hash a TXT record announces, each independently: a port is
// digits with an optional "+", 1 to 65535; a hash is strict standard base64 of exactly 32
// bytes. Anything else, or no record, gives none.
[[nodiscard]] std::pair<std::optional<quint16>, std::optional<QByteArray>> decodeTXT(const std::optional<TXTRecord>& txt);

} // namespace QuillmarService

// One service seen by a browse.
struct ServiceEndpoint {
    // The service instance name, as advertised.
    QString name;
    QString type;
    QString domain;
    // The network interface the service was seen on.
    int interfaceIndex = -1;
};

struct BonjourEndpoint {
    QString name;
    ServiceEndpoint endpoint;
    std::optional<quint16> quicPort;
    // Exactly 32 bytes when present.
    std::optional<QByteArray> advertisedSPKIHash;

    QUILLMAR_RECORD_FIELDS(BonjourEndpoint, name, endpoint.name, endpoint.type, endpoint.domain, endpoint.interfaceIndex,
                           quicPort, advertisedSPKIHash)
};

} // namespace quillmar::transport
