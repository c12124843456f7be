/*
 * Covers the two ways a RuntimePreference is turned into text: a short form meant for compact
 * input, and a JSON object keyed by case. The two do not use the same names for each case and
 * differ in what they keep about a cloud server id, so they are tested apart. The short form is
 * parsed into an optional that is empty for unknown text, whereas the JSON decoder throws. One
 * table also ties each preference to its label and to whether it counts as a container.
 */
#include "models/Automation/RuntimePreference.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

TEST(AutomationRuntimePreference, ParsesShortForms)
{
    struct Case {
        QString text;
        std::optional<RuntimePreference> expected;
    };
    // Spaces, tabs and the no-break space are trimmed from the ends, but a newline is not, so
    // "mac\n" is refused. Names match by exact case. After "cloud:" the rest is taken as it
    // stands, so "cloud: hz-1" keeps the space in its server id, and nothing after the colon means
    // no id. "cloudy" shows that a mere prefix match is not enough.
    const Case cases[] = {
        {QStringLiteral("auto"), RuntimePreference::automatic()},
        {QStringLiteral(" \tmac\t "), RuntimePreference::mac()},
        {QStringLiteral("\u00A0mac"), RuntimePreference::mac()},
        {QStringLiteral("mac\n"), std::nullopt},
        {QStringLiteral("Mac"), std::nullopt},
        {QStringLiteral("MAC"), std::nullopt},
        {QStringLiteral("container"), RuntimePreference::container()},
        {QStringLiteral("docker"), RuntimePreference::dockerContainer()},
        {QStringLiteral("dockerContainer"), std::nullopt},
        {QStringLiteral("existingWorker"), RuntimePreference::existingWorker()},
        {QStringLiteral("cloud"), RuntimePreference::cloud()},
        {QStringLiteral("cloud:"), RuntimePreference::cloud()},
        {QStringLiteral("cloud:hz-1"), RuntimePreference::cloud(QStringLiteral("hz-1"))},
        {QStringLiteral("cloud: hz-1"), RuntimePreference::cloud(QStringLiteral(" hz-1"))},
        {QStringLiteral("cloudy"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RuntimePreference::parseShortForm(c.text), c.expected);
    }
}

TEST(AutomationRuntimePreference, ShortFormsLabelsAndContainerTest)
{
    struct Case {
        RuntimePreference preference;
        QString shortForm;
        QString label;
        // True for both container kinds; a worker that is already running and a cloud server do
        // not count.
        bool isContainer;
    };
    const Case cases[] = {
        {RuntimePreference::automatic(), QStringLiteral("auto"), QStringLiteral("Automatic"), false},
        {RuntimePreference::mac(), QStringLiteral("mac"), QStringLiteral("This computer"), false},
        {RuntimePreference::container(), QStringLiteral("container"), QStringLiteral("Sandbox container"), true},
        {RuntimePreference::dockerContainer(), QStringLiteral("docker"), QStringLiteral("Docker container"), true},
        {RuntimePreference::existingWorker(), QStringLiteral("existingWorker"), QStringLiteral("The worker already running"), false},
        {RuntimePreference::cloud(), QStringLiteral("cloud"), QStringLiteral("Cloud"), false},
        {RuntimePreference::cloud(QString()), QStringLiteral("cloud"), QStringLiteral("Cloud \u00B7 "), false},
        {RuntimePreference::cloud(QStringLiteral("a")), QStringLiteral("cloud:a"), QStringLiteral("Cloud \u00B7 a"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortForm.toStdString());
        EXPECT_EQ(c.preference.shortForm(), c.shortForm);
        EXPECT_EQ(c.preference.label(), c.label);
        EXPECT_EQ(c.preference.isContainer(), c.isContainer);
        // The short form reads back, except that an empty server id comes back absent.
        const auto back = RuntimePreference::parseShortForm(c.shortForm);
        // Has to stop the test on failure, because the comparisons below dereference the optional.
        ASSERT_TRUE(back.has_value());
        if (c.preference.serverID() && c.preference.serverID()->isEmpty())
            EXPECT_EQ(*back, RuntimePreference::cloud());
        else
            EXPECT_EQ(*back, c.preference);
    }
}

TEST(AutomationRuntimePreference, JsonIsKeyedByCase)
{
    // JSON uses dockerContainer where the short form says docker, and neither accepts the other's
    // name. The automatic case is "auto" in both.
    EXPECT_EQ(encodeJson(RuntimePreference::dockerContainer()), QByteArray(R"({"dockerContainer":{}})"));
    EXPECT_EQ(encodeJson(RuntimePreference::automatic()), QByteArray(R"({"auto":{}})"));
    EXPECT_EQ(encodeJson(RuntimePreference::cloud()), QByteArray(R"({"cloud":{}})"));
    EXPECT_EQ(encodeJson(RuntimePreference::cloud(QStringLiteral("s1"))), QByteArray(R"({"cloud":{"serverID":"s1"}})"));

    EXPECT_EQ(decodeJson<RuntimePreference>(R"({"cloud":{}})"), RuntimePreference::cloud());
    // Unlike the short form, JSON keeps an empty server id apart from a missing one.
    EXPECT_EQ(decodeJson<RuntimePreference>(R"({"cloud":{"serverID":""}})"), RuntimePreference::cloud(QString()));
    // Only known case names are counted, so "other" does not make this a second key, and its value
    // of the wrong shape is never an issue.
    EXPECT_EQ(decodeJson<RuntimePreference>(R"({"mac":{"ignored":1},"other":2})"), RuntimePreference::mac());
    EXPECT_EQ(decodeJson<RuntimePreference>(R"({"existingWorker":{}})"), RuntimePreference::existingWorker());

    // Two known names and no known name fail with the same message. "docker" belongs to the second
    // group, since it is a short form and not a JSON key.
    for (const QByteArray& json : {QByteArray(R"({"mac":{},"auto":{}})"), QByteArray(R"({"docker":{}})"), QByteArray("{}")}) {
        SCOPED_TRACE(json.toStdString());
        EXPECT_THAT([&json] { (void)decodeJson<RuntimePreference>(json); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one.")));
    }
    // The value under the key must be an object even for a case that carries no data.
    EXPECT_THROW((void)decodeJson<RuntimePreference>(R"({"mac":true})"), DecodingError);
    EXPECT_THROW((void)decodeJson<RuntimePreference>(R"({"cloud":{"serverID":3}})"), DecodingError);
}
