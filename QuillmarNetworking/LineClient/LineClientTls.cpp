/*
 * Gathers the certificate authorities that the environment variables name and turns a list of TLS
 * errors into one sentence for the user. The two functions share no state; the first reads the
 * environment and the files anew at each call.
 */
#include "QuillmarNetworking/LineClient/LineClientTls.h"

#include <QDir>
#include <QFileInfo>
#include <QSslConfiguration>

namespace quillmar::lineclient {

std::optional<QList<QSslCertificate>> environmentAuthorities()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString folders = qEnvironmentVariable("SSL_CERT_DIR");
    if (file.isEmpty() && folders.isEmpty())
        return std::nullopt;
    QList<QSslCertificate> trusted;
    // The system's list is the base while one of the two variables is unset; with both set it is
    // left out.
    if (file.isEmpty() || folders.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    if (!file.isEmpty())
        trusted += QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    // Empty parts are skipped because QDir takes an empty path as the current folder: "/a::/b"
    // gives two folders.
    for (const QString& folder : folders.split(u':', Qt::SkipEmptyParts)) {
        const QDir dir(folder);
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
            trusted += QSslCertificate::fromPath(entry.filePath(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    }
    // What this program itself added to Qt's default trust stays trusted beside them.
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& added : QSslConfiguration::defaultConfiguration().caCertificates()) {
        // Authorities of the system are passed over here, otherwise they would come back through
        // the default configuration when both variables replace them.
        if (!system.contains(added) && !trusted.contains(added))
            trusted.append(added);
    }
    return trusted;
}

QString tlsFailureText(const QList<QSslError>& errors)
{
    // The whole list is searched, so a trust error wins even behind another one: a host name
    // mismatch followed by a self-signed certificate gives the trust wording. Without a trust
    // error, the first error's text is used.
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::InvalidCaCertificate:
            return QStringLiteral("The server's certificate isn't trusted by this computer (") + error.errorString()
                   + QStringLiteral(")");
        default:
            break;
        }
    }
    return errors.isEmpty() ? QString() : errors.first().errorString();
}

} // namespace quillmar::lineclient
