/*
 * Gets a second opinion on a signature from outside the project's own code and hands it to gtest
 * as an assertion result. The inputs are written to a temporary folder first, then the process
 * runs with that folder as its working directory, so plain file names are enough. A step that
 * fails returns its own message, and the folder is removed when the function returns.
 */
#pragma once
// The openssl program's own reading of an Ed25519 signature: the public key is written to a
// PEM file of its own, and `openssl pkeyutl -verify -rawin` judges the message and signature.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::crypto::tests {

inline ::testing::AssertionResult opensslVerifiesEd25519(const QByteArray& publicKey, const QByteArray& message,
                                                         const QByteArray& signature)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return ::testing::AssertionFailure() << "no temporary folder";
    // The fixed 12 bytes go before the raw key: a 32-byte key gives 44 bytes, or 60 base64
    // characters, which fit on one PEM line.
    const QByteArray der = QByteArray::fromHex("302a300506032b6570032100") + publicKey;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        // The file closes when the lambda returns, so the bytes are flushed before openssl starts.
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (!write(QStringLiteral("key.pem"), "-----BEGIN PUBLIC KEY-----\n" + der.toBase64() + "\n-----END PUBLIC KEY-----\n")
        || !write(QStringLiteral("message"), message) || !write(QStringLiteral("signature"), signature))
        return ::testing::AssertionFailure() << "cannot write the inputs";

    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-rawin"),
                                              QStringLiteral("-pubin"), QStringLiteral("-inkey"), QStringLiteral("key.pem"),
                                              QStringLiteral("-in"), QStringLiteral("message"), QStringLiteral("-sigfile"),
                                              QStringLiteral("signature")});
    // Also false when the program could not be started, so a machine without openssl fails the
    // test here.
    if (!openssl.waitForFinished(30000))
        return ::testing::AssertionFailure() << "openssl did not finish";
    const QByteArray output = openssl.readAllStandardOutput();
    if (openssl.exitCode() != 0 || !output.contains("Signature Verified Successfully"))
        return ::testing::AssertionFailure() << output.toStdString() << openssl.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace quillmar::crypto::tests
