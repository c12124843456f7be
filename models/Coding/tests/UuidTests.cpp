#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using quillmar::tests::q;

// Digests worked out apart from the code, over the namespace, U+0001 and each input.
TEST(NameBasedUuid, HashesTheNamespaceAndEachInputAfterASeparator)
{
    struct Case {
        QStringList inputs;
        NameBasedUuidBits bits;
        const char* expected;
    };
    const QString ns = q("quillmar.workflow.machine.task");
    const Case cases[] = {
        {{q("RUN-1"), q("validate")}, NameBasedUuidBits::none, "4A9744B8-995B-E37E-7A83-A340643B74CA"},
        {{q("RUN-1"), q("validate")}, NameBasedUuidBits::version4, "4A9744B8-995B-437E-BA83-A340643B74CA"},
        // An empty last input still adds its separator.
        {{q("RUN-1"), QString()}, NameBasedUuidBits::version4, "FA775AB5-FFBD-4BF1-A8EC-8A6D04C13E7D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uuidText(nameBasedUuid(ns, c.inputs, c.bits)), q(c.expected)) << c.inputs.join(u'|').toStdString();

    // No inputs: the namespace alone.
    EXPECT_EQ(uuidText(nameBasedUuid(q("ns"), {}, NameBasedUuidBits::none)), q("7BFBA6E0-021F-1FD1-183D-FEFE60216F13"));
    EXPECT_EQ(nameBasedUuid(q("ns"), {}, NameBasedUuidBits::version4).version(), QUuid::Random);
    EXPECT_EQ(nameBasedUuid(q("ns"), {}, NameBasedUuidBits::version4).variant(), QUuid::DCE);
    // The separators keep the inputs apart.
    EXPECT_NE(nameBasedUuid(ns, {q("a"), q("bc")}, NameBasedUuidBits::none),
              nameBasedUuid(ns, {q("ab"), q("c")}, NameBasedUuidBits::none));
}

// The canonical text against Qt's own reading, and every single-character change refused.
TEST(Uuid, TextRoundTripsAndEachMisplacedCharacterIsRefused)
{
    const QString text = q("0123ABCD-89EF-4567-89AB-CDEF01234567");
    const QUuid uuid(text);
    EXPECT_EQ(uuidText(uuid), text);
    EXPECT_EQ(parseUuid(text), uuid);
    EXPECT_EQ(parseUuid(text.toLower()), uuid);
    EXPECT_EQ(parseUuid(QLatin1StringView(text.toLatin1())), uuid);
    for (qsizetype at = 0; at < text.size(); ++at) {
        QString changed = text;
        changed[at] = text[at] == u'-' ? u'0' : u'g';
        EXPECT_EQ(parseUuid(changed), std::nullopt) << changed.toStdString();
        // A character whose low byte is an ASCII digit or letter.
        if (text[at] != u'-') {
            changed[at] = QChar(0x0100 + text[at].unicode());
            EXPECT_EQ(parseUuid(changed), std::nullopt) << at;
        }
    }
    for (const QString& wrong : QStringList{text.left(35), text + u'0', u'{' + text + u'}', QString()})
        EXPECT_EQ(parseUuid(wrong), std::nullopt) << wrong.toStdString();
}

} // namespace
