#pragma once
// An Ed25519 signer other than this project's code: the openssl program, with a key of its
// own making (or given as a raw 32-byte seed), signing with `pkeyutl -sign -rawin`.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::authority::tests {

class OpensslSigner {
public:
    // A fresh key made by `openssl genpkey`.
    OpensslSigner()
    {
        if (m_dir.isValid())
            m_ok = run({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                        QStringLiteral("-out"), QStringLiteral("key.pem")});
    }
    // The key of this raw seed, written as PKCS #8.
    explicit OpensslSigner(const QByteArray& seed)
    {
        const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420") + seed;
        m_ok = m_dir.isValid()
               && write(QStringLiteral("key.pem"), "-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n");
    }

    [[nodiscard]] bool isValid() const { return m_ok; }

    // The raw 32-byte public key, read back from openssl's DER form.
    [[nodiscard]] QByteArray publicKey()
    {
        if (!run({QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("key.pem"), QStringLiteral("-pubout"),
                  QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), QStringLiteral("public.der")}))
            return {};
        return read(QStringLiteral("public.der")).right(32);
    }

    [[nodiscard]] QByteArray sign(const QByteArray& message)
    {
        if (!write(QStringLiteral("message"), message)
            || !run({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"),
                     QStringLiteral("key.pem"), QStringLiteral("-in"), QStringLiteral("message"), QStringLiteral("-out"),
                     QStringLiteral("signature")}))
            return {};
        return read(QStringLiteral("signature"));
    }

private:
    bool write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    QByteArray read(const QString& name)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool run(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000)) {
            openssl.kill();
            openssl.waitForFinished(5000);
            ADD_FAILURE() << "openssl did not finish";
            return false;
        }
        if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
            ADD_FAILURE() << "openssl failed: " << openssl.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace quillmar::authority::tests
