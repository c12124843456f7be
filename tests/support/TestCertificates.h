#pragma once
// A test CA and the server certificates it signed ("localhost", "other.example" and, when one is
// asked for, a named host; P-256), made with the openssl program in a temporary folder, and the
// CA trusted by this process for the lifetime of a `TrustedAuthority`. For the tests' TLS
// servers; programs outside the process are given the files (`filePath`, `authorityFolder`).

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

namespace quillmar::tests {

struct TestCertificates {
    QTemporaryDir folder;
    QSslCertificate authority;
    QSslCertificate localhost;
    QSslKey localhostKey;
    QSslCertificate other;
    QSslKey otherKey;
    // For the host `make` was given; null without one.
    QSslCertificate named;
    QSslKey namedKey;

    // False when the openssl program is missing or failed (the callers skip). With `host`, a
    // certificate for that name too.
    bool make(const QString& host = QString());

    // The files of the folder: "ca.pem", and "<name>.pem" with its key "<name>.key" for each
    // server certificate.
    [[nodiscard]] QString filePath(const QString& name) const { return folder.filePath(name); }
    // A folder holding the CA alone under its subject hash, as OpenSSL's and GnuTLS's CA paths
    // are read.
    [[nodiscard]] QString authorityFolder() const { return folder.filePath(QStringLiteral("authorities")); }
};

class TrustedAuthority {
public:
    explicit TrustedAuthority(const QSslCertificate& authority);
    ~TrustedAuthority();
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

private:
    QSslConfiguration m_previous;
};

} // namespace quillmar::tests
