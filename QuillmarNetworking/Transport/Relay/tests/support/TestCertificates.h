#pragma once
// A test CA and two server certificates it signed ("localhost" and "other.example", P-256),
// made with the openssl program in a temporary folder, and the CA trusted by this process for
// the lifetime of a `TrustedAuthority`. For the relay tests' secure relays.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

namespace quillmar::relay::testing {

struct TestCertificates {
    QTemporaryDir folder;
    QSslCertificate authority;
    QSslCertificate localhost;
    QSslKey localhostKey;
    QSslCertificate other;
    QSslKey otherKey;

    // False when the openssl program is missing or failed (the callers skip).
    bool make();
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

} // namespace quillmar::relay::testing
