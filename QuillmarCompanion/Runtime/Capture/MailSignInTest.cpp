/*
 * Tries a mail account's sign-in, first over IMAP and then over SMTP, and turns the first failure
 * into a text for the user. The SMTP step runs only once IMAP has worked, which its failure text
 * relies on. Both steps keep their exception and share one path: describe it, shorten it for
 * display, guess whether the sign-in was refused, and split off certificate details.
 */
#include "QuillmarCompanion/Runtime/Capture/MailSignInTest.h"

#include "QuillmarNetworking/Imap/ImapClient.h"
#include "QuillmarNetworking/Smtp/SmtpClient.h"

#include "models/Foundation/Error.h"

#include <exception>
#include <limits>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

// A guess from the wording: "Authentication failed" contains "auth" and counts as a rejection,
// "Connection refused" contains none of the words and does not.
bool MailSignInTest::looksLikeSignInRejection(const QString& description)
{
    const QString lowered = description.toLower();
    for (const QStringView word : {u"auth", u"password", u"credential", u"login", u"denied"}) {
        if (lowered.contains(word))
            return true;
    }
    return false;
}

// Makes a server's text fit for one line: control and format characters, line breaks among them,
// become spaces.
QString MailSignInTest::shownDescription(const QString& description)
{
    QString plain;
    plain.reserve(qMin(description.size(), kDescriptionLimit * 2));
    for (const QChar c : description) {
        // Bounds the work on a very long text. Twice the limit is kept at first, so that blanks
        // trimmed from the front still leave text to fill the limit.
        if (plain.size() >= kDescriptionLimit * 2)
            break;
        plain.append(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? u' ' : c);
    }
    plain = plain.trimmed();
    if (plain.size() > kDescriptionLimit)
        plain.truncate(kDescriptionLimit);
    return plain;
}

QString MailSignInTest::imapFailureText(const QString& host, const QString& description)
{
    return u"Couldn't sign in to "_s + host + u" over IMAP: "_s + shownDescription(description);
}

// The port is a `qint64`, so a number outside the TCP range is shown as it was entered.
QString MailSignInTest::smtpFailureText(const QString& host, qint64 port, const QString& description)
{
    return u"IMAP worked, but SMTP sign-in to "_s + host + u':' + QString::number(port) + u" failed: "_s
           + shownDescription(description);
}

namespace {

// The failure as said, the verifier's reason for an untrusted certificate moved to the details.
MailSignInResult said(const QString& failure, bool rejected)
{
    static const QString kUntrusted = u"The server's certificate isn't trusted by this computer"_s;
    // Searches the finished text, so the host and protocol before the phrase stay in the failure.
    const qsizetype at = failure.indexOf(kUntrusted);
    if (at < 0)
        return MailSignInResult{.failure = failure, .rejected = rejected, .details = std::nullopt};
    // For a text ending in "this computer (self-signed)", the rest is "(self-signed)"; without its
    // brackets "self-signed" becomes the details, and the failure ends in "this computer."
    QString details = failure.mid(at + kUntrusted.size()).trimmed();
    if (details.startsWith(u'('))
        details.remove(0, 1);
    if (details.endsWith(u')'))
        details.chop(1);
    details = details.trimmed();
    // Never a rejection, whatever the caller guessed: a reason naming a certificate "authority"
    // would match "auth", though the password was not the problem.
    return MailSignInResult{.failure = failure.left(at + kUntrusted.size()) + u'.',
                            .rejected = false,
                            .details = details.isEmpty() ? std::nullopt : std::optional(details)};
}

} // namespace

QCoro::Task<MailSignInResult> MailSignInTest::run(MailSignInRequest request, MailSignInOptions options,
                                                  const Clock& clock)
{
    // Kept for later because C++ allows no `co_await` inside a catch handler, and the disconnect
    // below must be awaited after a failure too.
    std::exception_ptr imapFailure;
    {
        imap::ImapClient client(imap::ImapSettings{.host = request.imapHost,
                                                   .port = options.imapPort,
                                                   .authorities = options.authorities,
                                                   .commandTimeout = options.stepTimeout,
                                                   .maxMessageBytes = 1'048'576},
                                clock);
        try {
            co_await client.connect();
            co_await client.login(request.user, request.password);
        } catch (...) {
            imapFailure = std::current_exception();
        }
        co_await client.disconnect();
    }
    if (imapFailure) {
        // The full description goes to the rejection guess; only the shown text is shortened.
        const QString description = describeFailure(imapFailure);
        co_return said(imapFailureText(request.imapHost, description), looksLikeSignInRejection(description));
    }

    std::exception_ptr smtpFailure;
    // Checked before the cast to `quint16`, which would wrap: 70000 would become port 4464.
    if (request.smtpPort < 1 || request.smtpPort > std::numeric_limits<quint16>::max()) {
        // Wrapped as an exception so that a bad port is reported through the same path as a failed
        // connection.
        smtpFailure = std::make_exception_ptr(
            smtp::SmtpError::connectFailed(u"port "_s + QString::number(request.smtpPort) + u" is not a TCP port"_s));
    } else {
        smtp::SmtpSettings settings{.host = request.smtpHost,
                                    .port = static_cast<quint16>(request.smtpPort),
                                    .implicitTlsPort = options.smtpImplicitTlsPort,
                                    .authorities = options.authorities,
                                    .stepTimeout = options.stepTimeout};
        try {
            co_await smtp::SmtpClient::signIn(std::move(settings), request.user, request.password, clock);
        } catch (...) {
            smtpFailure = std::current_exception();
        }
    }
    if (smtpFailure) {
        const QString description = describeFailure(smtpFailure);
        co_return said(smtpFailureText(request.smtpHost, request.smtpPort, description),
                       looksLikeSignInRejection(description));
    }
    // Reached only when both sign-ins succeeded.
    co_return MailSignInResult{};
}

} // namespace quillmar::runtime
