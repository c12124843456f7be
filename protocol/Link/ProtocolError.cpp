/*
 * Builds the link layer's errors, each pairing one code with one message. The constructor takes
 * only these two, so the factories for a stale sequence and an unknown sender fill in their extra
 * fields afterwards, while the others leave those at their defaults.
 */
#include "protocol/Link/ProtocolError.h"

namespace quillmar::link {

ProtocolError ProtocolError::staleSequence(quint64 received, quint64 expected)
{
    // With 5 received and 8 expected the text ends "sequence 5, expected at least 8."; the same
    // numbers are kept as fields, so callers need not parse the text.
    ProtocolError error(ProtocolErrorCode::staleSequence,
                        u"Refused a replayed or out-of-order envelope: sequence " + QString::number(received)
                            + u", expected at least " + QString::number(expected) + u'.');
    error.m_received = received;
    error.m_expected = expected;
    return error;
}

ProtocolError ProtocolError::unknownSender(DeviceID sender)
{
    ProtocolError error(ProtocolErrorCode::unknownSender,
                        u"Refused an envelope from device " + sender.description() + u", which is not paired.");
    error.m_sender = sender;
    return error;
}

ProtocolError ProtocolError::badSignature()
{
    return {ProtocolErrorCode::badSignature, QStringLiteral("Refused an envelope whose signature does not verify.")};
}

ProtocolError ProtocolError::notPaired()
{
    return {ProtocolErrorCode::notPaired, QStringLiteral("The device is not connected or not paired; nothing was sent.")};
}

ProtocolError ProtocolError::frameTooLarge()
{
    // Worded for both directions, since encoding and decoding share the limit.
    return {ProtocolErrorCode::frameTooLarge, QStringLiteral("The envelope is larger than 4 MiB; nothing was sent or read.")};
}

ProtocolError ProtocolError::alreadySealed()
{
    return {ProtocolErrorCode::alreadySealed, QStringLiteral("The message is already sealed; it was not sealed again.")};
}

ProtocolError ProtocolError::badKeyLength()
{
    return {ProtocolErrorCode::badKeyLength, QStringLiteral("A sealing key must be exactly 32 bytes; no sealer was made.")};
}

} // namespace quillmar::link
