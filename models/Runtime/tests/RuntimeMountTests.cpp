#include "models/Runtime/MountSpec.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

TEST(RuntimeMount, Validity)
{
    struct Case {
        const char* hostPath;
        const char* containerPath;
        bool valid;
    };
    const Case cases[] = {
        {"/Users/me/case", "/app/work", true},
        {"/Users/me/case", "/repo/.git", true},
        {"/srv/a..b", "/app/x..y", true},
        {"/", "/app/work", false},
        {"", "/app/work", false},
        {"Users/me", "/app/work", false},
        {"/Users/me", "/app", false},
        {"/Users/me", "/app/", true},
        {"/Users/me", "/", false},
        {"/Users/me", "app/work", false},
        {"/Users/me", "", false},
        // The volume argument is split on ":" and mount options on ","; a parent segment
        // leaves the folder that was meant.
        {"/Users/me/a:b", "/app/work", false},
        {"/Users/me", "/app/work:ro", false},
        {"/Users/me/a,b", "/app/work", false},
        {"/Users/me", "/app/w,readonly=false", false},
        {"/Users/me/../../etc", "/app/work", false},
        {"/Users/me", "/app/../etc", false},
        {"/Users/me/..", "/app/work", false},
        // Lengths count characters, not code units.
        {"/\u0301", "/app/work", false},
        {"/Users/me", "/\u0301", false},
        {"/\u00e9", "/app/work", true},
    };
    for (const Case& c : cases) {
        for (bool readOnly : {false, true}) {
            const MountSpec mount{QString::fromUtf8(c.hostPath), QString::fromUtf8(c.containerPath), readOnly};
            EXPECT_EQ(mount.isValid(), c.valid) << c.hostPath << " -> " << c.containerPath << " ro=" << readOnly;
        }
    }
}

TEST(RuntimeMount, VolumeArgumentIgnoresTheReadOnlyFlag)
{
    const MountSpec writable{QStringLiteral("/Users/me/case work"), QStringLiteral("/app/work"), false};
    const MountSpec readOnly{QStringLiteral("/Users/me/case work"), QStringLiteral("/app/work"), true};
    EXPECT_EQ(writable.volumeArgument(), QStringLiteral("/Users/me/case work:/app/work"));
    EXPECT_EQ(readOnly.volumeArgument(), writable.volumeArgument());
    EXPECT_NE(readOnly, writable);
    EXPECT_EQ(QSet<MountSpec>({readOnly, writable, readOnly}).size(), 2);
    EXPECT_EQ(QString::fromUtf16(MountSpec::containerRoot), QStringLiteral("/app"));
}

TEST(RuntimeMount, JsonFormIsStrict)
{
    const MountSpec mount{QStringLiteral("/h"), QStringLiteral("/app/w"), true};
    EXPECT_EQ(decodeJson<MountSpec>(encodeJson(mount)), mount);
    EXPECT_EQ(encodeJson(mount), QByteArray(R"({"containerPath":"/app/w","hostPath":"/h","readOnly":true})"));
    EXPECT_EQ(decodeJson<MountSpec>(R"({"hostPath":"/h","containerPath":"/app/w","readOnly":true,"extra":1})"), mount);
    for (const char* json : {R"({"hostPath":"/h","containerPath":"/app/w"})",
                             R"({"hostPath":"/h","containerPath":"/app/w","readOnly":null})",
                             R"({"hostPath":"/h","containerPath":"/app/w","readOnly":"true"})",
                             R"({"hostPath":1,"containerPath":"/app/w","readOnly":true})"})
        EXPECT_THROW((void)decodeJson<MountSpec>(json), DecodingError) << json;
}
