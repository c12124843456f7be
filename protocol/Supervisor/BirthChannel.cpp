#include "protocol/Supervisor/BirthChannel.h"

#include "models/Coding/Coding.h"
#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/Hkdf.h"
#include "protocol/Crypto/SealedBox.h"
#include "protocol/Supervisor/JsonValues.h"

#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <limits>
#include <type_traits>

namespace quillmar::BirthChannelCodec {

namespace {

QString base64(const QByteArray& bytes) { return supervisor_json::base64Text(bytes); }

std::optional<QJsonObject> objectOf(QStringView text)
{
    try {
        const QJsonValue value = parseJson(text.toUtf8());
        if (value.isObject())
            return value.toObject();
    } catch (const DecodingError&) {
    }
    return std::nullopt;
}

QString compact(const QJsonObject& object) { return QString::fromUtf8(canonicalJson(object)); }

// The members of one frame's object, read by their JSON types; any required member that does
// not read ends the frame.
class Members {
public:
    explicit Members(const QJsonObject& object) : m_object(object) {}

    [[nodiscard]] bool ok() const { return m_ok; }

    QString text(QStringView key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isString())
            m_ok = false;
        return value.toString();
    }
    QByteArray bytes(QStringView key)
    {
        if (std::optional<QByteArray> read = optionalBytes(key))
            return std::move(*read);
        m_ok = false;
        return {};
    }
    qint64 integer(QStringView key)
    {
        if (const std::optional<qint64> read = optionalInteger(key))
            return *read;
        m_ok = false;
        return 0;
    }
    [[nodiscard]] std::optional<QString> optionalText(QStringView key) const
    {
        const QJsonValue value = m_object.value(key);
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    }
    [[nodiscard]] std::optional<qint64> optionalInteger(QStringView key) const
    {
        return supervisor_json::readAs<qint64>(m_object.value(key), &QJsonValue::isDouble);
    }

private:
    [[nodiscard]] std::optional<QByteArray> optionalBytes(QStringView key) const
    {
        return supervisor_json::base64Bytes(m_object.value(key));
    }

    const QJsonObject& m_object;
    bool m_ok = true;
};

std::optional<BirthFrame::Value> read(QStringView kind, const QJsonObject& object)
{
    Members in(object);
    BirthFrame::Value value;
    if (kind == u"hello") {
        BirthFrame::Hello hello;
        hello.v = in.integer(u"v");
        hello.nonce = in.bytes(u"n");
        hello.ephemeralPublic = in.bytes(u"e");
        hello.mac = in.bytes(u"m");
        value = std::move(hello);
    } else if (kind == u"accept") {
        value = BirthFrame::Accept{in.bytes(u"n"), in.bytes(u"e"), in.bytes(u"m")};
    } else if (kind == u"grant") {
        value = BirthFrame::Grant{in.bytes(u"manifest")};
    } else if (kind == u"chunk") {
        BirthFrame::Chunk chunk;
        chunk.context = in.text(u"ctx");
        chunk.index = in.integer(u"i");
        chunk.count = in.integer(u"c");
        chunk.bytes = in.bytes(u"b");
        value = std::move(chunk);
    } else if (kind == u"run") {
        value = BirthFrame::Run{};
    } else if (kind == u"ack") {
        value = BirthFrame::Ack{in.text(u"of"), in.optionalText(u"ctx"), in.optionalInteger(u"i")};
    } else if (kind == u"phase") {
        value = BirthFrame::Phase{in.text(u"step"), in.optionalText(u"detail")};
    } else if (kind == u"born") {
        BirthFrame::Born born;
        born.supervisorContainer = in.text(u"sup");
        born.workerContainer = in.text(u"wrk");
        value = std::move(born);
    } else if (kind == u"failed") {
        value = BirthFrame::Failed{in.text(u"reason")};
    } else {
        return std::nullopt;
    }
    if (!in.ok())
        return std::nullopt;
    return value;
}

QJsonObject objectOf(const BirthFrame& frame)
{
    QJsonObject o;
    std::visit(
        [&o](const auto& f) {
            using Case = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<Case, BirthFrame::Hello>) {
                o.insert(u"t", QStringLiteral("hello"));
                o.insert(u"v", f.v);
                o.insert(u"n", base64(f.nonce));
                o.insert(u"e", base64(f.ephemeralPublic));
                o.insert(u"m", base64(f.mac));
            } else if constexpr (std::is_same_v<Case, BirthFrame::Accept>) {
                o.insert(u"t", QStringLiteral("accept"));
                o.insert(u"n", base64(f.nonce));
                o.insert(u"e", base64(f.ephemeralPublic));
                o.insert(u"m", base64(f.mac));
            } else if constexpr (std::is_same_v<Case, BirthFrame::Grant>) {
                o.insert(u"t", QStringLiteral("grant"));
                o.insert(u"manifest", base64(f.manifest));
            } else if constexpr (std::is_same_v<Case, BirthFrame::Chunk>) {
                o.insert(u"t", QStringLiteral("chunk"));
                o.insert(u"ctx", f.context);
                o.insert(u"i", f.index);
                o.insert(u"c", f.count);
                o.insert(u"b", base64(f.bytes));
            } else if constexpr (std::is_same_v<Case, BirthFrame::Phase>) {
                o.insert(u"t", QStringLiteral("phase"));
                o.insert(u"step", f.step);
                if (f.detail)
                    o.insert(u"detail", *f.detail);
            } else if constexpr (std::is_same_v<Case, BirthFrame::Ack>) {
                o.insert(u"t", QStringLiteral("ack"));
                o.insert(u"of", f.of);
                if (f.context)
                    o.insert(u"ctx", *f.context);
                if (f.index)
                    o.insert(u"i", *f.index);
            } else if constexpr (std::is_same_v<Case, BirthFrame::Born>) {
                o.insert(u"t", QStringLiteral("born"));
                o.insert(u"sup", f.supervisorContainer);
                o.insert(u"wrk", f.workerContainer);
            } else if constexpr (std::is_same_v<Case, BirthFrame::Failed>) {
                o.insert(u"t", QStringLiteral("failed"));
                o.insert(u"reason", f.reason);
            } else {
                static_assert(std::is_same_v<Case, BirthFrame::Run>);
                o.insert(u"t", QStringLiteral("run"));
            }
        },
        frame.value);
    return o;
}

} // namespace

QString channelID(QByteArrayView secret)
{
    const crypto::SecureBytes derived = crypto::hkdfSha256(secret, {}, "quillmar/birth/channel", 16);
    return QStringLiteral("b-") + QString::fromLatin1(derived.view().toByteArray().toHex());
}

std::optional<QByteArray> helloMAC(QByteArrayView secret, qint64 version, QByteArrayView nonce,
                                   QByteArrayView ephemeralPublic)
{
    if (version < 0 || version > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    QByteArray message("quillmar/birth/hello");
    char big[4];
    qToBigEndian(quint32(version), big);
    message.append(big, 4);
    message.append(nonce);
    message.append(ephemeralPublic);
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, secret.toByteArray());
    code.addData(message);
    return code.result();
}

bool verifyHello(QByteArrayView secret, const BirthFrame::Hello& hello)
{
    const std::optional<QByteArray> expected = helloMAC(secret, hello.v, hello.nonce, hello.ephemeralPublic);
    return expected && crypto::SecureBytes(*expected) == crypto::SecureBytes(hello.mac);
}

crypto::SecureBytes sealKey(QByteArrayView sharedSecret, QByteArrayView salt, QByteArrayView firstInfo,
                            QByteArrayView secondInfo)
{
    QByteArray info("quillmar/birth/seal");
    info.append(firstInfo);
    info.append(secondInfo);
    return crypto::hkdfSha256(sharedSecret, salt, info, 32);
}

QByteArray sealBytes(QByteArrayView plaintext, QByteArrayView key) { return crypto::box::seal(key, plaintext); }

QByteArray openBytes(QByteArrayView box, QByteArrayView key) { return crypto::box::open(key, box); }

std::optional<QString> encode(const BirthFrame& frame) { return compact(objectOf(frame)); }

std::optional<BirthFrame> decode(QStringView text)
{
    const std::optional<QJsonObject> object = objectOf(text);
    if (!object)
        return std::nullopt;
    const QJsonValue kind = object->value(u"t");
    if (!kind.isString())
        return std::nullopt;
    std::optional<BirthFrame::Value> value = read(kind.toString(), *object);
    if (!value)
        return std::nullopt;
    return BirthFrame{std::move(*value)};
}

std::optional<QString> seal(const BirthFrame& frame, QByteArrayView key)
{
    const std::optional<QString> text = encode(frame);
    if (!text)
        return std::nullopt;
    QByteArray plain = text->toUtf8();
    QByteArray box;
    try {
        box = sealBytes(plain, key);
    } catch (const crypto::CryptoError&) {
        plain.fill('\0');
        return std::nullopt;
    }
    plain.fill('\0');
    QJsonObject sealed;
    sealed.insert(u"t", QStringLiteral("sealed"));
    sealed.insert(u"b", base64(box));
    return compact(sealed);
}

std::optional<BirthFrame> open(QStringView text, QByteArrayView key)
{
    const std::optional<QJsonObject> object = objectOf(text);
    if (!object || object->value(u"t") != QJsonValue(QStringLiteral("sealed")))
        return std::nullopt;
    const std::optional<QByteArray> box = supervisor_json::base64Bytes(object->value(u"b"));
    if (!box || box->size() < crypto::box::kOverhead)
        return std::nullopt;
    QByteArray plain;
    try {
        plain = openBytes(*box, key);
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
    std::optional<BirthFrame> frame = decode(QString::fromUtf8(plain));
    plain.fill('\0');
    return frame;
}

} // namespace quillmar::BirthChannelCodec
