#include "models/Runtime/RemoteHost.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

RemoteHost good()
{
    return RemoteHost{QStringLiteral("build-1.example"), 2222, QStringLiteral("ops_1"), QStringLiteral("/k/id ed25519")};
}

TEST(RemoteHost, ValidateNamesTheFirstFieldUnsafeOnAnSshCommandLine)
{
    EXPECT_NO_THROW(good().validate());
    RemoteHost lowest = good();
    lowest.port = 1;
    EXPECT_NO_THROW(lowest.validate());
    RemoteHost highest = good();
    highest.port = 65535;
    highest.host = QStringLiteral("10.0.0.1");
    EXPECT_NO_THROW(highest.validate());

    struct Case {
        const char* name;
        void (*change)(RemoteHost&);
        const char* field;
    };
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
        {"identity with a line feed", [](RemoteHost& h) { h.identityFile = QStringLiteral("/k/a\nb"); }, "ssh identity file"},
        {"identity that is an option", [](RemoteHost& h) { h.identityFile = QStringLiteral("-k"); }, "ssh identity file"},
        {"empty identity", [](RemoteHost& h) { h.identityFile.clear(); }, "ssh identity file"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RemoteHost host = good();
        item.change(host);
        try {
            host.validate();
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

} // namespace
