#pragma once
// What the mail clients' TLS connections trust and how they say a refused certificate: the
// parts the IMAP and SMTP clients share.

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <optional>

namespace quillmar::lineclient {

// The trust OpenSSL gives a program when SSL_CERT_FILE or SSL_CERT_DIR is set, which Qt's own
// look-up of the system's authorities does not read: the file named in place of the system's
// bundle, the folders (colon-separated) in place of its folder, the system's own for the one
// not set, and beside them what this program added to Qt's default trust. None when neither
// is set: the default trust as Qt has it.
[[nodiscard]] std::optional<QList<QSslCertificate>> environmentAuthorities();

// A verification that failed because nobody this computer trusts vouches for the certificate
// is said in those words, the verifier's own reason following in brackets; any other failure
// in the verifier's words. `errors` is not empty.
[[nodiscard]] QString tlsFailureText(const QList<QSslError>& errors);

} // namespace quillmar::lineclient
