#pragma once
// The failures of the phone-link protocol layer: framing, signatures, the replay guard, the
// transports and the payload sealer. A message names at most a device identifier and
// sequence numbers; never a key, a signature or a payload.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Error.h"

#include <QtGlobal>

namespace quillmar::link {

enum class ProtocolErrorCode {
    staleSequence,
    unknownSender,
    badSignature,
    notPaired,
    frameTooLarge,
    alreadySealed,
    badKeyLength,
};

class ProtocolError : public ErrorWithCode<ProtocolErrorCode> {
public:
    // `received` is the envelope's sequence, `expected` the lowest one that would have passed.
    [[nodiscard]] static ProtocolError staleSequence(quint64 received, quint64 expected);
    [[nodiscard]] static ProtocolError unknownSender(DeviceID sender);
    [[nodiscard]] static ProtocolError badSignature();
    [[nodiscard]] static ProtocolError notPaired();
    [[nodiscard]] static ProtocolError frameTooLarge();
    [[nodiscard]] static ProtocolError alreadySealed();
    [[nodiscard]] static ProtocolError badKeyLength();

    // Set for staleSequence only.
    [[nodiscard]] quint64 received() const noexcept { return m_received; }
    [[nodiscard]] quint64 expected() const noexcept { return m_expected; }
    // Set for unknownSender only.
    [[nodiscard]] const DeviceID& sender() const noexcept { return m_sender; }

private:
    ProtocolError(ProtocolErrorCode code, QString message) : ErrorWithCode(code, std::move(message)) {}

    quint64 m_received = 0;
    quint64 m_expected = 0;
    DeviceID m_sender;
};

} // namespace quillmar::link
