#pragma once
// The pairing blob a headless supervisor prints in place of an on-screen pairing code: two
// armor lines around the pairing payload's wire JSON and its pairing link, and the reader that
// lifts the payload out of any text (a container's whole log, a pasted message).
//
// The payload holds a one-time token: neither the blob nor anything read from it is logged.

#include "QuillmarNetworking/Pairing/PairingPayload.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {
struct SupervisorIdentity;
} // namespace quillmar

namespace quillmar::networking::SupervisorPairing {

inline constexpr QStringView beginMarker = u"----- BEGIN QUILLMAR PAIRING -----";
inline constexpr QStringView endMarker = u"----- END QUILLMAR PAIRING -----";
// The most text between the two armor lines the reader looks at; a longer body is no blob.
inline constexpr qsizetype maximumBody = 64 * 1024;

// What a supervisor advertises: its machine id and name, the one-time token, no local
// endpoint or certificate, its pairing token as the relay pairing key.
[[nodiscard]] PairingQRPayload payload(const SupervisorIdentity& identity, const QString& token,
                                       const std::optional<QList<quint16>>& supportedSuites = std::nullopt);
// Five lines joined by line feeds: the begin line, the wire JSON, an empty line, the pairing
// link, the end line. Throws the encoder's error.
[[nodiscard]] QString blob(const PairingQRPayload& payload);
// The payload of the first blob in the text: through its link line when one starts a line and
// reads, else through the JSON from the body's first "{" to its last "}". Never throws.
[[nodiscard]] std::optional<PairingQRPayload> read(QStringView text);

} // namespace quillmar::networking::SupervisorPairing
