#include "models/Runtime/RemoteServerConfig.h"
#include "models/Runtime/SSHKeyPath.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

#include <pwd.h>
#include <unistd.h>

using namespace quillmar;

TEST(RuntimeServerConfig, JsonFormIsStrict)
{
    const RemoteServerConfig config{QStringLiteral("build.example.net"), 2222, QStringLiteral("ci"),
                                    QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n")};
    EXPECT_EQ(decodeJson<RemoteServerConfig>(encodeJson(config)), config);
    EXPECT_EQ(toJson(config).toObject().size(), 4);
    EXPECT_EQ(decodeJson<RemoteServerConfig>(R"({"host":"h","port":22,"user":"u","privateKey":"k","extra":true})"),
              (RemoteServerConfig{QStringLiteral("h"), 22, QStringLiteral("u"), QStringLiteral("k")}));

    const char* failing[] = {
        R"({"host":"h","port":22,"user":"u"})",
        R"({"host":"h","port":22,"user":"u","privateKey":null})",
        R"({"host":"h","port":"22","user":"u","privateKey":"k"})",
        R"({"host":"h","port":22.5,"user":"u","privateKey":"k"})",
        R"({"port":22,"user":"u","privateKey":"k"})",
        R"({"host":"h","port":22,"user":7,"privateKey":"k"})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<RemoteServerConfig>(json), DecodingError) << json;

    RemoteServerConfig otherKey = config;
    otherKey.privateKey = QStringLiteral("other");
    EXPECT_NE(otherKey, config);
    EXPECT_EQ(QSet<RemoteServerConfig>({config, otherKey, config}).size(), 2);
}

TEST(RuntimeServerConfig, TrimmedHostAndUser)
{
    const RemoteServerConfig config{QStringLiteral("  10.0.0.5\n"), 22, QStringLiteral("\u00a0deploy user\t\r\n"), {}};
    EXPECT_EQ(config.trimmedHost(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(config.trimmedUser(), QStringLiteral("deploy user")) << "inner characters are kept";
}

TEST(RuntimeServerConfig, TildeExpansion)
{
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"~", "/Users/me/", "/Users/me"},
        {"~", "/Users/me", "/Users/me"},
        {"~/.ssh/id_ed25519", "/Users/me", "/Users/me/.ssh/id_ed25519"},
        {"~/.ssh/id_ed25519", "/Users/me/", "/Users/me/.ssh/id_ed25519"},
        {"~/", "/Users/me", "/Users/me"},
        {"~//x", "/Users/me", "/Users/me//x"},
        {"~/k", "/Users/me//", "/Users/me//k"},
        {"/etc/ssh/key", "/Users/me", "/etc/ssh/key"},
        {".ssh/key", "/Users/me", ".ssh/key"},
        {"", "/Users/me", ""},
        {"a~/b", "/Users/me", "a~/b"},
        {"~no-such-user-quillmar/key", "/Users/me", "~no-such-user-quillmar/key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SSHKeyPath::expandWithHome(QString::fromUtf8(c.path), QString::fromUtf8(c.home)),
                  QString::fromUtf8(c.expected))
            << c.path << " with " << c.home;
    }
}

TEST(RuntimeServerConfig, TildeWithUserNameUsesTheUserDatabase)
{
    const struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const QString name = QString::fromUtf8(me->pw_name);
    QString home = QString::fromUtf8(me->pw_dir);
    if (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    EXPECT_EQ(SSHKeyPath::expandWithHome(QString(u'~' + name + u"/.ssh/key"), QStringLiteral("/elsewhere")),
              QString(home + u"/.ssh/key"));
    EXPECT_EQ(SSHKeyPath::expandWithHome(QString(u'~' + name), QStringLiteral("/elsewhere")), home);
}

TEST(RuntimeServerConfig, ExpandUsesTheCurrentHome)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(SSHKeyPath::expand(QStringLiteral("~/.ssh/config")), QString(home + u"/.ssh/config"));
    EXPECT_EQ(SSHKeyPath::expand(QStringLiteral("/abs")), QStringLiteral("/abs"));
}
