#pragma once
// The birth channel: the frames by which one end brings a new supervisor and its first worker
// into being on another machine, their JSON text, the key schedule and the sealed text form.
// `hello` and `accept` carry each end's fresh X25519 public key and travel plain; the frames
// after them may travel sealed under the key agreed from those two. Stateless; any thread.
//
// The manifest a `grant` carries holds private keys: no frame has a printer or a log form.

#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar {

// The frame kinds, named inside BirthFrame.
namespace birth_frame {

struct Hello {
    qint64 v = 0;
    QByteArray nonce;
    QByteArray ephemeralPublic;
    QByteArray mac;
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct Accept {
    QByteArray nonce;
    QByteArray ephemeralPublic;
    QByteArray mac;
    friend bool operator==(const Accept&, const Accept&) = default;
};
// The birth manifest's JSON bytes.
struct Grant {
    QByteArray manifest;
    friend bool operator==(const Grant&, const Grant&) = default;
};
// Piece `index` of the `count` pieces of the named context.
struct Chunk {
    QString context;
    qint64 index = 0;
    qint64 count = 0;
    QByteArray bytes;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct Phase {
    QString step;
    std::optional<QString> detail;
    friend bool operator==(const Phase&, const Phase&) = default;
};
struct Ack {
    QString of;
    std::optional<QString> context;
    std::optional<qint64> index;
    friend bool operator==(const Ack&, const Ack&) = default;
};
struct Born {
    QString supervisorContainer;
    QString workerContainer;
    friend bool operator==(const Born&, const Born&) = default;
};
struct Failed {
    QString reason;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Run {
    friend bool operator==(const Run&, const Run&) = default;
};

} // namespace birth_frame

struct BirthFrame {
    using Hello = birth_frame::Hello;
    using Accept = birth_frame::Accept;
    using Grant = birth_frame::Grant;
    using Chunk = birth_frame::Chunk;
    using Phase = birth_frame::Phase;
    using Ack = birth_frame::Ack;
    using Born = birth_frame::Born;
    using Failed = birth_frame::Failed;
    using Run = birth_frame::Run;

    using Value = std::variant<Hello, Accept, Grant, Chunk, Phase, Ack, Born, Failed, Run>;
    Value value;

    friend bool operator==(const BirthFrame&, const BirthFrame&) = default;
};

namespace BirthChannelCodec {

inline constexpr qint64 version = 1;
// 192 KiB.
inline constexpr qint64 chunkSize = 196608;

// "b-" and the lower-case hex of 16 bytes of HKDF-SHA256 over the birth secret
// (info "quillmar/birth/channel", no salt): 34 characters.
[[nodiscard]] QString channelID(QByteArrayView secret);
// HMAC-SHA256 keyed by the secret over "quillmar/birth/hello", the version as 4 bytes
// big-endian, the nonce and the ephemeral public key. Nothing for a version outside
// 0…4 294 967 295, which has no 4-byte form.
[[nodiscard]] std::optional<QByteArray> helloMAC(QByteArrayView secret, qint64 version, QByteArrayView nonce,
                                                 QByteArrayView ephemeralPublic);
// Whether the hello's code is the one the secret gives, compared in constant time.
[[nodiscard]] bool verifyHello(QByteArrayView secret, const BirthFrame::Hello& hello);
// 32 bytes of HKDF-SHA256 over the X25519 shared secret, salted, with the info
// "quillmar/birth/seal" ‖ first ‖ second.
[[nodiscard]] crypto::SecureBytes sealKey(QByteArrayView sharedSecret, QByteArrayView salt, QByteArrayView firstInfo,
                                          QByteArrayView secondInfo);
// ChaCha20-Poly1305, fresh 12-byte nonce, no associated data: nonce ‖ ciphertext ‖ tag.
// Throws crypto::CryptoError.
[[nodiscard]] QByteArray sealBytes(QByteArrayView plaintext, QByteArrayView key);
// Throws crypto::CryptoError(boxTooShort) below 28 bytes, (authenticationFailed) for a box
// that does not verify.
[[nodiscard]] QByteArray openBytes(QByteArrayView box, QByteArrayView key);

// Compact JSON of the frame: {"t": kind, …}, bytes as base64, optional members left out.
[[nodiscard]] std::optional<QString> encode(const BirthFrame& frame);
// Nothing for text that is not one plain frame ("sealed" included); members not named for
// the kind are ignored, an unreadable optional member is taken as absent.
[[nodiscard]] std::optional<BirthFrame> decode(QStringView text);
// {"t":"sealed","b": base64 of the sealed box of the frame's text}.
[[nodiscard]] std::optional<QString> seal(const BirthFrame& frame, QByteArrayView key);
// Nothing for anything but a sealed frame text that opens under the key to a plain frame.
[[nodiscard]] std::optional<BirthFrame> open(QStringView text, QByteArrayView key);

} // namespace BirthChannelCodec
} // namespace quillmar
