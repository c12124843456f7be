/*
 * Sorts ssh's error text into one class by searching it for known phrases, and converts classes to
 * names and back. sshFailureSignature() tries rawValue() on each listed case, so the names are
 * written in one place. A new case needs both a branch in rawValue() and an entry in
 * kAllSSHFailureSignatures, or its name won't read back.
 */
#include "QuillmarCore/Reachability/SSHFailureSignature.h"

namespace quillmar::reachability {

namespace {

struct SignaturePhrase {
    // Must be lower case: classify() lowers the input but not the phrase, so a capital here would
    // never match.
    QStringView phrase;
    SSHFailureSignature signature;
};

// In this order: an authentication phrase wins over a connection phrase in the same text.
constexpr SignaturePhrase kSignaturePhrases[] = {
    {u"permission denied", SSHFailureSignature::authRefused},
    {u"publickey", SSHFailureSignature::authRefused},
    {u"too many authentication failures", SSHFailureSignature::authRefused},
    {u"no supported authentication methods", SSHFailureSignature::authRefused},
    {u"host key verification failed", SSHFailureSignature::hostKeyChanged},
    {u"remote host identification has changed", SSHFailureSignature::hostKeyChanged},
    {u"could not resolve hostname", SSHFailureSignature::nameNotResolved},
    {u"name or service not known", SSHFailureSignature::nameNotResolved},
    {u"nodename nor servname", SSHFailureSignature::nameNotResolved},
    {u"temporary failure in name resolution", SSHFailureSignature::nameNotResolved},
    {u"connection refused", SSHFailureSignature::connectionRefused},
    {u"timed out", SSHFailureSignature::timedOut},
    {u"timeout", SSHFailureSignature::timedOut},
    {u"no route to host", SSHFailureSignature::timedOut},
    {u"network is unreachable", SSHFailureSignature::timedOut},
    {u"connection closed by remote host", SSHFailureSignature::timedOut},
};

} // namespace

QString rawValue(SSHFailureSignature signature)
{
    switch (signature) {
    case SSHFailureSignature::authRefused:
        return QStringLiteral("authRefused");
    case SSHFailureSignature::hostKeyChanged:
        return QStringLiteral("hostKeyChanged");
    case SSHFailureSignature::nameNotResolved:
        return QStringLiteral("nameNotResolved");
    case SSHFailureSignature::connectionRefused:
        return QStringLiteral("connectionRefused");
    case SSHFailureSignature::timedOut:
        return QStringLiteral("timedOut");
    case SSHFailureSignature::unknown:
        break;
    }
    // Shared by `unknown` and any value outside the enum, so every path returns a name.
    return QStringLiteral("unknown");
}

std::optional<SSHFailureSignature> sshFailureSignature(QStringView raw)
{
    for (const SSHFailureSignature signature : kAllSSHFailureSignatures) {
        if (raw == rawValue(signature))
            return signature;
    }
    return std::nullopt;
}

SSHFailureSignature classify(QStringView sshErrorText)
{
    const QString lower = sshErrorText.toString().toLower();
    // The loop runs over phrases, not over positions in the text: "connection refused, then
    // PERMISSION DENIED" gives authRefused, because "permission denied" stands earlier in the
    // table.
    for (const SignaturePhrase& entry : kSignaturePhrases) {
        if (lower.contains(entry.phrase))
            return entry.signature;
    }
    return SSHFailureSignature::unknown;
}

} // namespace quillmar::reachability
