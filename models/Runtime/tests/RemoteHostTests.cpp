/*
 * Checks which SSH hosts are accepted and what the errors say about the others. The refusal cases
 * start from the valid host that good() builds, spoil a field or two and call validate(), which
 * throws a VPSProviderError naming the first bad field. That name is a label the caller can
 * replace, so the tests compare labels as well as the error code. The second test also pins the
 * user-facing sentences and how errors compare.
 */
#include "models/Runtime/RemoteHost.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using quillmar::tests::checkFieldChanges;

namespace {

// Passes validate() as it stands, so a refusal in a test comes from the change made there. The key
// path already holds a space, which is allowed there but not in user or host.
RemoteHost good()
{
    return RemoteHost{QStringLiteral("build-1.example"), 2222, QStringLiteral("ops_1"), QStringLiteral("/k/id ed25519")};
}

TEST(RemoteHost, ValidateNamesTheFirstFieldUnsafeOnAnSshCommandLine)
{
    EXPECT_NO_THROW(good().validate());
    // 1 and 65535 are the inclusive ends of the port range; the table below refuses their
    // neighbours 0 and 65536.
    RemoteHost lowest = good();
    lowest.port = 1;
    EXPECT_NO_THROW(lowest.validate());
    RemoteHost highest = good();
    highest.port = 65535;
    highest.host = QStringLiteral("10.0.0.1");
    EXPECT_NO_THROW(highest.validate());
    RemoteHost spacedKey = good();
    // Spaces and parentheses pass in a key path although user and host refuse both, and a host may
    // hold letters outside ASCII.
    spacedKey.identityFile = QStringLiteral("/Users/me/My Keys/id (1)");
    spacedKey.host = QStringLiteral("bücher.example");
    EXPECT_NO_THROW(spacedKey.validate());

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a capturing one
        // wouldn't convert.
        void (*change)(RemoteHost&);
        const char* field;
    };
    // Fields are judged in the order user, host, port: user a;b with an empty host names the user,
    // and host h$(id) with port 0 names the host. A leading dash is refused in user, host and key
    // path, since ssh could read such a value as an option. Line breaks in the key path include
    // U+2028 and U+0085, not just line feed and carriage return.
    const Case cases[] = {
        {"empty user", [](RemoteHost& h) { h.user.clear(); }, "ssh user"},
        {"user that is an option", [](RemoteHost& h) { h.user = QStringLiteral("-x"); }, "ssh user"},
        {"user with an at sign", [](RemoteHost& h) { h.user = QStringLiteral("a@b"); }, "ssh user"},
        {"user first, before a bad host", [](RemoteHost& h) { h.user = QStringLiteral("a;b"); h.host.clear(); }, "ssh user"},
        {"host with a space", [](RemoteHost& h) { h.host = QStringLiteral("a b"); }, "ssh host"},
        {"host that is an option", [](RemoteHost& h) { h.host = QStringLiteral("-oProxyCommand=x"); }, "ssh host"},
        {"empty host", [](RemoteHost& h) { h.host.clear(); }, "ssh host"},
        {"host before a bad port", [](RemoteHost& h) { h.host = QStringLiteral("h$(id)"); h.port = 0; }, "ssh host"},
        {"port 0", [](RemoteHost& h) { h.port = 0; }, "ssh port"},
        {"port 65536", [](RemoteHost& h) { h.port = 65536; }, "ssh port"},
        {"negative port", [](RemoteHost& h) { h.port = -22; }, "ssh port"},
        {"host with a tilde", [](RemoteHost& h) { h.host = QStringLiteral("~h"); }, "ssh host"},
        {"host with a login in it", [](RemoteHost& h) { h.host = QStringLiteral("u@h"); }, "ssh host"},
        {"host with a trailing line feed", [](RemoteHost& h) { h.host += u'\n'; }, "ssh host"},
        {"user with a tab", [](RemoteHost& h) { h.user = QStringLiteral("a\tb"); }, "ssh user"},
        {"identity with a line feed", [](RemoteHost& h) { h.identityFile = QStringLiteral("/k/a\nb"); }, "ssh identity file"},
        {"identity ending in a line feed", [](RemoteHost& h) { h.identityFile += u'\n'; }, "ssh identity file"},
        {"identity with a line separator", [](RemoteHost& h) { h.identityFile += QChar(0x2028); }, "ssh identity file"},
        {"identity with a next line", [](RemoteHost& h) { h.identityFile += QChar(0x85); }, "ssh identity file"},
        {"identity with a carriage return", [](RemoteHost& h) { h.identityFile += u'\r'; }, "ssh identity file"},
        {"identity that is an option", [](RemoteHost& h) { h.identityFile = QStringLiteral("-k"); }, "ssh identity file"},
        {"empty identity", [](RemoteHost& h) { h.identityFile.clear(); }, "ssh identity file"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Built anew for each case, so one change can't leak into the next.
        RemoteHost host = good();
        item.change(host);
        try {
            host.validate();
            // Records the failure without throwing, so the handler below runs only for an error
            // from validate().
            ADD_FAILURE() << "accepted";
        } catch (const VPSProviderError& error) {
            EXPECT_EQ(error.code(), VPSProviderErrorCode::invalidHost);
            EXPECT_EQ(error.field(), QString::fromLatin1(item.field));
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(item.field)));
        }
    }

    // Every character of the unsafe set, in user and host alike.
    for (const QChar c : QStringView(u" \t\r\n;|&$`\\\"'<>(){}[]*?!#~,@")) {
        for (const bool inUser : {true, false}) {
            // Inserting at index 1 puts the character inside the name, as in o;ps_1, so a rule
            // that looked only at the first or last character would fail here.
            RemoteHost host = good();
            (inUser ? host.user : host.host).insert(1, c);
            try {
                host.validate();
                ADD_FAILURE() << "accepted U+" << std::hex << int(c.unicode());
            } catch (const VPSProviderError& error) {
                EXPECT_EQ(error.field(), inUser ? QStringLiteral("ssh user") : QStringLiteral("ssh host"));
            }
        }
    }
}

TEST(RemoteHost, TargetSentencesAndLabels)
{
    EXPECT_EQ((RemoteHost{QStringLiteral("buildbox"), 22, QStringLiteral("ubuntu"), QStringLiteral("/k")}.target()),
              QStringLiteral("ubuntu@buildbox"));

    EXPECT_EQ(VPSProviderError::invalidHost(QStringLiteral("ssh port")).message(),
              QStringLiteral("The ssh port contains a character SSH can’t be given safely — check it for stray "
                             "whitespace or line breaks."));
    EXPECT_EQ(VPSProviderError::unreachable(QStringLiteral("SSH connection failed")).message(),
              QStringLiteral("The box didn’t answer over SSH. SSH connection failed"));
    // The detail follows a fixed sentence and a space, so an empty detail leaves the trailing
    // space in the message.
    EXPECT_EQ(VPSProviderError::dockerUnavailable(QString()).message(),
              QStringLiteral("Docker couldn’t be made ready on the box. "));
    EXPECT_EQ(VPSProviderError::tunnelFailed(QStringLiteral("x")).message(),
              QStringLiteral("The reverse tunnel back to this computer couldn’t be opened. x"));
    EXPECT_EQ(VPSProviderError::startFailed(QStringLiteral("x")).message(),
              QStringLiteral("The worker container couldn’t be started on the box. x"));
    EXPECT_EQ(VPSProviderError::invalidMount(QStringLiteral("/app")).message(),
              QStringLiteral("The workspace mount at /app isn’t realizable on the box."));
    EXPECT_EQ(VPSProviderError::mountSourceMissing(QStringLiteral("/a, /b")).message(),
              QStringLiteral("The workspace directory isn’t on the box yet: /a, /b."));
    // Equality needs the same kind of error and the same detail: x differs from y, and x differs
    // from x under another kind.
    EXPECT_EQ(VPSProviderError::startFailed(QStringLiteral("x")), VPSProviderError::startFailed(QStringLiteral("x")));
    EXPECT_FALSE(VPSProviderError::startFailed(QStringLiteral("x")) == VPSProviderError::tunnelFailed(QStringLiteral("x")));
    EXPECT_FALSE(VPSProviderError::startFailed(QStringLiteral("x")) == VPSProviderError::startFailed(QStringLiteral("y")));

    // The same rule under another caller's words.
    RemoteHost bad = good();
    bad.host = QStringLiteral("h;x");
    // Only the host label is replaced. The user is still valid, so the host is the first field
    // refused and its new label comes back from field().
    RemoteHost::Labels labels;
    labels.host = QStringLiteral("host name");
    try {
        bad.validate(labels);
        ADD_FAILURE() << "accepted";
    } catch (const VPSProviderError& error) {
        EXPECT_EQ(error.field(), QStringLiteral("host name"));
    }

    // Each entry moves one field to a value good() doesn't have, such as port 22 against 2222. A
    // field added to RemoteHost needs its own entry to be covered.
    checkFieldChanges<RemoteHost>(good(), {
        {"host", [](RemoteHost& h) { h.host = QStringLiteral("other.example"); }},
        {"port", [](RemoteHost& h) { h.port = 22; }},
        {"user", [](RemoteHost& h) { h.user = QStringLiteral("other"); }},
        {"identityFile", [](RemoteHost& h) { h.identityFile = QStringLiteral("/k/other"); }},
    });
}

} // namespace
