/*
 * Makes a throwaway certificate authority and server certificates by running one shell script over
 * the openssl program, then loads the resulting PEM files into Qt objects. The files stay in the
 * temporary folder as long as the struct lives. Trusting the authority is a separate step that
 * swaps the process's default TLS configuration, so it needs a certificate from a successful run.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace quillmar::tests {

bool TestCertificates::make(const QString& host)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !folder.isValid())
        return false;
    QProcess shell;
    shell.setWorkingDirectory(folder.path());
    // After `-c` the first extra argument becomes `$0` and the next `$1`, so the script gets the
    // openssl path and the host without quoting them into its text. An empty host leaves the
    // unquoted `$1` no word in the loop, and two server certificates are made instead of three.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-ec"),
                 QStringLiteral("o=\"$0\"; c='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';"
                                "$o req -x509 $c -keyout ca.key -out ca.pem -days 2 -subj '/CN=Quillmar Test CA' 2>/dev/null;"
                                "for n in localhost other.example $1; do "
                                "$o req $c -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null;"
                                "printf 'subjectAltName=DNS:%s\\nbasicConstraints=CA:FALSE\\n' $n > $n.ext;"
                                "$o x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                                "-extfile $n.ext -out $n.pem 2>/dev/null; done;"
                                "mkdir authorities; cp ca.pem authorities/$($o x509 -hash -noout -in ca.pem).0"),
                 openssl, host});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return false;
    // A file that cannot be read gives empty bytes and so a null certificate or key.
    const auto read = [this](const QString& name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    authority = QSslCertificate(read(QStringLiteral("ca.pem")));
    localhost = QSslCertificate(read(QStringLiteral("localhost.pem")));
    localhostKey = QSslKey(read(QStringLiteral("localhost.key")), QSsl::Ec);
    other = QSslCertificate(read(QStringLiteral("other.example.pem")));
    otherKey = QSslKey(read(QStringLiteral("other.example.key")), QSsl::Ec);
    if (!host.isEmpty()) {
        named = QSslCertificate(read(host + QStringLiteral(".pem")));
        namedKey = QSslKey(read(host + QStringLiteral(".key")), QSsl::Ec);
        if (named.isNull() || namedKey.isNull())
            return false;
    }
    return !authority.isNull() && !localhost.isNull() && !localhostKey.isNull() && !other.isNull();
}

TrustedAuthority::TrustedAuthority(const QSslCertificate& authority)
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration configuration = m_previous;
    configuration.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Puts the whole saved configuration back, so nested guards must end in reverse order.
TrustedAuthority::~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(m_previous); }

} // namespace quillmar::tests
