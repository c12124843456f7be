// A registered runtime host as a record: its stored JSON form (strict but for "tools" and
// "hostKeyFingerprint"), the path of a tool it reported and its row line.

#include "models/Runtime/VerifiedRuntimeHost.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;

namespace {

VerifiedRuntimeHost verifiedHostSample()
{
    VerifiedRuntimeHost host;
    host.address = QStringLiteral("lab.tailnet.ts.net");
    host.user = QStringLiteral("dev");
    host.port = 2222;
    host.identityFile = QStringLiteral("~/.ssh/lab");
    host.manifest.host = QStringLiteral("lab-box");
    host.manifest.arch = QStringLiteral("x86_64");
    host.manifest.capabilities = {QStringLiteral("terminal"), QStringLiteral("node")};
    host.verifiedAt = Date::fromReferenceSeconds(789000000.5);
    host.ok = true;
    host.tailnetIP = QStringLiteral("100.64.1.2");
    host.quillmarDir = QStringLiteral("/home/dev/quillmar");
    host.workDir = QStringLiteral("/home/dev/quillmar/work");
    host.tools = QMap<QString, HostTool>{{QStringLiteral("nc"), HostTool{true, QStringLiteral("/usr/bin/nc"), QString()}}};
    host.hostKeyFingerprint = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");
    return host;
}

} // namespace

TEST(VerifiedHost, StoredFormRoundTripsWithReferenceDatesAndIsStrictButForTools)
{
    const VerifiedRuntimeHost host = verifiedHostSample();
    const QByteArray json = encodeJson(host, DateForm::platformDefault);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.value(u"verifiedAt").toDouble(), 789000000.5);
    EXPECT_EQ(object.value(u"port").toInteger(), 2222);
    EXPECT_EQ(decodeJson<VerifiedRuntimeHost>(json, DateForm::platformDefault), host);

    // A record stored before tools were reported decodes without them (missing or null).
    for (const QJsonValue& tools : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
        QJsonObject older = object;
        older.remove(QStringLiteral("tools"));
        if (tools.isNull())
            older.insert(QStringLiteral("tools"), tools);
        const auto decoded =
            decodeJson<VerifiedRuntimeHost>(QJsonDocument(older).toJson(QJsonDocument::Compact), DateForm::platformDefault);
        EXPECT_EQ(decoded.tools, std::nullopt);
    }
    // So does one stored before the host key was kept.
    QJsonObject keyless = object;
    EXPECT_EQ(keyless.take(QStringLiteral("hostKeyFingerprint")).toString(), *host.hostKeyFingerprint);
    EXPECT_EQ(decodeJson<VerifiedRuntimeHost>(QJsonDocument(keyless).toJson(), DateForm::platformDefault).hostKeyFingerprint,
              std::nullopt);
    // Every other key is required with its type, and a tool needs all three of its keys.
    for (const QString& key : object.keys()) {
        if (key == u"tools" || key == u"hostKeyFingerprint")
            continue;
        QJsonObject missing = object;
        missing.remove(key);
        EXPECT_THROW((void)decodeJson<VerifiedRuntimeHost>(QJsonDocument(missing).toJson(), DateForm::platformDefault),
                     DecodingError)
            << key.toStdString();
    }
    QJsonObject wrongType = object;
    wrongType.insert(QStringLiteral("ok"), QStringLiteral("yes"));
    EXPECT_THROW((void)decodeJson<VerifiedRuntimeHost>(QJsonDocument(wrongType).toJson(), DateForm::platformDefault),
                 DecodingError);
    QJsonObject partialTool = object;
    partialTool.insert(QStringLiteral("tools"), QJsonObject{{QStringLiteral("nc"), QJsonObject{{QStringLiteral("available"), true}}}});
    EXPECT_THROW((void)decodeJson<VerifiedRuntimeHost>(QJsonDocument(partialTool).toJson(), DateForm::platformDefault),
                 DecodingError);
}

TEST(VerifiedHost, ToolPathOnlyForAnAvailableToolWithAPath)
{
    VerifiedRuntimeHost host = verifiedHostSample();
    EXPECT_EQ(host.toolPath(QStringLiteral("nc")), QStringLiteral("/usr/bin/nc"));
    EXPECT_EQ(host.toolPath(QStringLiteral("burrowkit")), std::nullopt);
    (*host.tools)[QStringLiteral("nc")].available = false;
    EXPECT_EQ(host.toolPath(QStringLiteral("nc")), std::nullopt);
    (*host.tools)[QStringLiteral("nc")] = HostTool{true, QString(), QStringLiteral("1.0")};
    EXPECT_EQ(host.toolPath(QStringLiteral("nc")), std::nullopt);
    host.tools.reset();
    EXPECT_EQ(host.toolPath(QStringLiteral("nc")), std::nullopt);
}

TEST(VerifiedHost, DetailLine)
{
    const struct {
        const char* what;
        bool ok;
        QStringList failures;
        QString arch;
        QStringList capabilities;
        QString line;
    } cases[] = {
        {"ready", true, {}, QStringLiteral("x86_64"), {QStringLiteral("terminal"), QStringLiteral("node")},
         QStringLiteral("x86_64 \u00B7 terminal \u00B7 node")},
        {"ready, no capabilities", true, {}, QStringLiteral("arm64"), {}, QStringLiteral("arm64")},
        {"ready, no arch", true, {}, QString(), {QStringLiteral("git")}, QStringLiteral("git")},
        {"ready, nothing said", true, {}, QString(), {}, QString()},
        {"not ok, no reason", false, {}, QStringLiteral("x86_64"), {}, QStringLiteral("not ready")},
        {"failures win over ok", true, {QStringLiteral("node is missing"), QStringLiteral("second")},
         QStringLiteral("x86_64"), {}, QStringLiteral("node is missing")},
    };
    for (const auto& c : cases) {
        VerifiedRuntimeHost host;
        host.ok = c.ok;
        host.failures = c.failures;
        host.manifest.arch = c.arch;
        host.manifest.capabilities = c.capabilities;
        EXPECT_EQ(host.detailLine(), c.line) << c.what;
    }
}
