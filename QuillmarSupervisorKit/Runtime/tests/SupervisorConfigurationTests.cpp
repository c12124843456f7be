// The supervisor's configuration from its three variables: each variable missing, blank,
// padded or unusable, in the order the checks run, and the texts the program stops with.

#include "QuillmarSupervisorKit/Runtime/SupervisorConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace configuration_tests {

using supervisor::SupervisorConfiguration;
using ConfigError = SupervisorConfiguration::ConfigError;

// The number fills the last two places of the id in decimal with a leading zero, so uuid(1) ends
// in 01 and uuid(12) in 12. The last group has room for two digits, so keep n between 0 and 99.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

// Built from fixed values, so that two separate calls give equal identities; the first test
// compares a decoded identity with a newly built one and would fail if anything random went in.
// The two 32-byte buffers hold different bytes so that they can be told apart.
SupervisorIdentity identity()
{
    return SupervisorIdentity(uuid(1), QStringLiteral("beta-box"), DeviceID(uuid(2)),
                              crypto::SecureBytes(QByteArray(32, 1)), crypto::SecureBytes(QByteArray(32, 2)),
                              QStringLiteral("relay-token"), std::nullopt, {}, {}, std::nullopt);
}

// Decodes the good base64 JSON, adds one field and encodes it again. The rest of the blob stays
// valid, so the refusal expected further down can come only from the added name.
QString blobWithExtraField()
{
    QJsonObject object = QJsonDocument::fromJson(QByteArray::fromBase64(identity().envValue().toLatin1())).object();
    object.insert(QStringLiteral("colour"), QStringLiteral("blue"));
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

// An environment that is accepted as it stands. It is returned by value, so a test can spoil its
// own copy. HOME is there as an unrelated entry, and the Docker socket is left out so that its
// default applies.
SupervisorConfiguration::Environment goodEnvironment()
{
    return {{QStringLiteral("QUILLMAR_RELAY_URL"), QStringLiteral("wss://relay.example.com/base")},
            {QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY"), identity().envValue()},
            {QStringLiteral("QUILLMAR_WORKSPACE_ROOT"), QStringLiteral("/srv/supervisor/not-yet-made")},
            {QStringLiteral("HOME"), QStringLiteral("/home/box")}};
}

TEST(SupervisorConfiguration, ReadsTheThreeVariables)
{
    auto environment = goodEnvironment();
    // The blanks in front and the newline behind must be gone before the text is read as a URL,
    // since the expected value is the unpadded address.
    environment[QStringLiteral("QUILLMAR_RELAY_URL")] = QStringLiteral("  wss://relay.example.com/base\n");
    const SupervisorConfiguration configuration = SupervisorConfiguration::fromEnvironment(environment);
    EXPECT_EQ(configuration.relayURL, QUrl(QStringLiteral("wss://relay.example.com/base")));
    EXPECT_EQ(configuration.identity, identity());
    // A root that does not exist yet is the runtime's to make.
    EXPECT_EQ(configuration.workspaceRoot, QUrl(QStringLiteral("file:///srv/supervisor/not-yet-made/")));
    // The variable has no closing slash and the result has one. QUrl resolves a relative path by
    // replacing whatever follows the last slash, so without it the root's own folder name would be
    // lost.
    EXPECT_EQ(configuration.workspaceRoot.toLocalFile(), QStringLiteral("/srv/supervisor/not-yet-made/"));

    environment[QStringLiteral("QUILLMAR_RELAY_URL")] = QStringLiteral("ws://127.0.0.1:4100");
    environment[QStringLiteral("QUILLMAR_WORKSPACE_ROOT")] = QStringLiteral("/srv/box/");
    const auto local = SupervisorConfiguration::fromEnvironment(environment);
    EXPECT_EQ(local.relayURL, QUrl(QStringLiteral("ws://127.0.0.1:4100")));
    // A root that already ends in a slash keeps just that one.
    EXPECT_EQ(local.workspaceRoot.toLocalFile(), QStringLiteral("/srv/box/"));

    // The engine socket: Docker's own unless the fourth variable names another.
    EXPECT_EQ(local.dockerSocket, QStringLiteral("/var/run/docker.sock"));
    // A blank socket counts as unset and gives the default. The three required variables differ:
    // blank there is reported as missing.
    environment[QStringLiteral("QUILLMAR_DOCKER_SOCKET")] = QStringLiteral(" \n");
    EXPECT_EQ(SupervisorConfiguration::fromEnvironment(environment).dockerSocket, QStringLiteral("/var/run/docker.sock"));
    environment[QStringLiteral("QUILLMAR_DOCKER_SOCKET")] = QStringLiteral(" /run/user/1000/podman/podman.sock ");
    EXPECT_EQ(SupervisorConfiguration::fromEnvironment(environment).dockerSocket,
              QStringLiteral("/run/user/1000/podman/podman.sock"));
}

TEST(SupervisorConfiguration, RefusalsInCheckOrder)
{
    const QString relay = QStringLiteral("QUILLMAR_RELAY_URL");
    const QString identityName = QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY");
    const QString root = QStringLiteral("QUILLMAR_WORKSPACE_ROOT");
    // The tail shared by the "missing" rows; the variable's name is put in front of it.
    const QString contract = QStringLiteral(" is not set — see docs/running.md §6.1 for the three-variable contract");
    // The loop below removes names first and sets values afterwards, so a name given in both
    // fields would end up set.
    struct Row {
        const char* name;
        QStringList removed;
        QHash<QString, QString> set;
        ConfigError error;
        QString text;
    };
    const QList<Row> rows{
        {"relay missing", {relay}, {}, ConfigError::missing(relay), relay + contract},
        {"relay and identity missing: the relay is named", {relay, identityName}, {}, ConfigError::missing(relay),
         relay + contract},
        {"relay blank", {}, {{relay, QStringLiteral(" \t\n\u2003")}}, ConfigError::missing(relay), relay + contract},
        {"relay without a scheme", {}, {{relay, QStringLiteral(" relay.example.com ")}},
         ConfigError::badRelayURL(QStringLiteral("relay.example.com")),
         QStringLiteral("QUILLMAR_RELAY_URL is not a usable URL: 'relay.example.com'")},
        {"relay not a URL", {}, {{relay, QStringLiteral("wss://re lay")}}, ConfigError::badRelayURL(QStringLiteral("wss://re lay")),
         QStringLiteral("QUILLMAR_RELAY_URL is not a usable URL: 'wss://re lay'")},
        {"plain ws to another computer", {}, {{relay, QStringLiteral("ws://relay.example.com")}},
         ConfigError::badRelayURL(QStringLiteral("ws://relay.example.com")),
         QStringLiteral("QUILLMAR_RELAY_URL is not a usable URL: 'ws://relay.example.com'")},
        {"identity missing", {identityName}, {}, ConfigError::missing(identityName), identityName + contract},
        {"identity padded blank", {}, {{identityName, QStringLiteral("\r\n")}}, ConfigError::missing(identityName),
         identityName + contract},
        {"identity not base64", {}, {{identityName, QStringLiteral("%%%")}},
         ConfigError::identity(SupervisorIdentity::DecodeError::notBase64()),
         SupervisorIdentity::DecodeError::notBase64().description()},
        {"identity with an extra field", {}, {{identityName, blobWithExtraField()}},
         ConfigError::identity(SupervisorIdentity::DecodeError::unexpectedField(QStringLiteral("colour"))),
         SupervisorIdentity::DecodeError::unexpectedField(QStringLiteral("colour")).description()},
        {"root missing", {root}, {}, ConfigError::missing(root), root + contract},
        {"root blank", {}, {{root, QStringLiteral("   ")}}, ConfigError::missing(root), root + contract},
        {"root relative", {}, {{root, QStringLiteral(" box/work ")}}, ConfigError::badWorkspaceRoot(QStringLiteral("box/work")),
         QStringLiteral("QUILLMAR_WORKSPACE_ROOT is not an absolute folder path: 'box/work'")},
        {"engine socket relative", {}, {{QStringLiteral("QUILLMAR_DOCKER_SOCKET"), QStringLiteral("docker.sock")}},
         ConfigError::badDockerSocket(QStringLiteral("docker.sock")),
         QStringLiteral("QUILLMAR_DOCKER_SOCKET is not an absolute path: 'docker.sock'")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so one row's changes cannot reach the next.
        auto environment = goodEnvironment();
        for (const QString& name : row.removed)
            environment.remove(name);
        for (auto it = row.set.constBegin(); it != row.set.constEnd(); ++it)
            environment.insert(it.key(), it.value());
        try {
            (void)SupervisorConfiguration::fromEnvironment(environment);
            // Without this line a row that throws nothing would pass unnoticed. The failure is not
            // fatal, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            // The description is streamed so that a mismatch shows which refusal came instead. The
            // text is then compared on its own, because equal errors do not prove the wording.
            EXPECT_TRUE(error == row.error) << error.description().toStdString();
            EXPECT_EQ(error.description(), row.text);
        }
    }
}

TEST(SupervisorConfiguration, ErrorsCompareByCaseAndPayloadAndNeverQuoteTheIdentity)
{
    EXPECT_TRUE(ConfigError::missing(QStringLiteral("A")) == ConfigError::missing(QStringLiteral("A")));
    EXPECT_FALSE(ConfigError::missing(QStringLiteral("A")) == ConfigError::missing(QStringLiteral("B")));
    // The payload is the same and the case differs, which must be enough to make them unequal.
    EXPECT_FALSE(ConfigError::missing(QStringLiteral("A")) == ConfigError::badRelayURL(QStringLiteral("A")));
    // The nested decode error takes part in the comparison: both name deviceID, but one is missing
    // and the other malformed.
    EXPECT_FALSE(ConfigError::identity(SupervisorIdentity::DecodeError::missing(QStringLiteral("deviceID")))
                 == ConfigError::identity(SupervisorIdentity::DecodeError::malformed(QStringLiteral("deviceID"))));

    auto environment = goodEnvironment();
    // Thirty characters of a good blob followed by two that are outside the base64 alphabet, so
    // decoding fails on a value that still carries real content. The search below uses the first
    // 20 characters, so a message quoting only a shortened beginning is caught as well.
    const QString secret = identity().envValue().left(30) + QStringLiteral("!!");
    environment[QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY")] = secret;
    try {
        (void)SupervisorConfiguration::fromEnvironment(environment);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        // Checked first, so that the search for the secret is made on the identity refusal and not
        // on some other error.
        EXPECT_EQ(error.kind(), ConfigError::Kind::identity);
        EXPECT_FALSE(error.description().contains(secret.left(20)));
    }
}

TEST(SupervisorConfiguration, RequiredValueTrimsUnicodeSpace)
{
    // U+00A0 and U+2028 are not ASCII blanks, yet they must be trimmed from the front. The blank
    // inside the value stays, which gives "v a".
    const SupervisorConfiguration::Environment environment{{QStringLiteral("X"), QStringLiteral("\u00a0\u2028 v a \n")}};
    EXPECT_EQ(SupervisorConfiguration::requiredValue(u"X", environment), QStringLiteral("v a"));
    // Names are looked up exactly.
    EXPECT_THROW((void)SupervisorConfiguration::requiredValue(u"x", environment), ConfigError);
}

} // namespace configuration_tests
} // namespace quillmar::tests
