#pragma once
// What the bulk transfer's tests share: files of random bytes in a temporary folder, a
// classic key pair's sealers for this computer and the phone, a raw frame builder, and
// transfers run to their end under a deadline.

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <ostream>

namespace quillmar::bulk {

inline void PrintTo(const P2PBulkOutcome& outcome, std::ostream* os)
{
    if (outcome.isCompleted())
        *os << "completed(" << outcome.bytes << ")";
    else
        *os << "failed(\"" << outcome.reason.toStdString() << "\")";
}

namespace tests {

using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

inline constexpr auto kTransferLimit = std::chrono::seconds(60);

inline QByteArray randomBytes(qint64 count, quint32 seed = 7)
{
    QRandomGenerator random(seed);
    QList<quint32> words((count + 3) / 4);
    random.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), count);
}

inline QByteArray lengthPrefix(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

inline QByteArray frameOf(const QByteArray& content)
{
    return lengthPrefix(quint32(content.size())) + content;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The two ends of one classic pairing: each opens what the other seals.
struct PairedSealers {
    link::PayloadSealer mac;
    link::PayloadSealer phone;

    static PairedSealers make()
    {
        const auto macKey = crypto::X25519PrivateKey::generate();
        const auto phoneKey = crypto::X25519PrivateKey::generate();
        const QString salt = QStringLiteral("quillmar-bulk-test");
        return {link::PayloadSealer::initAgreementKeys(macKey, phoneKey.publicKey(), salt),
                link::PayloadSealer::initAgreementKeys(phoneKey, macKey.publicKey(), salt)};
    }
};

inline ChunkTransform sealWith(const link::PayloadSealer& sealer)
{
    return [sealer](const QByteArray& chunk) { return sealer.sealData(chunk); };
}

inline ChunkTransform openWith(const link::PayloadSealer& sealer)
{
    return [sealer](const QByteArray& box) { return sealer.openData(box); };
}

} // namespace tests
} // namespace quillmar::bulk
