#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QSet>

#include <sys/wait.h>
#include <unistd.h>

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

namespace {

TEST(RandomUuid, EachIsVersionFourAndNewAcrossBlocksAndAForkedChild)
{
    QSet<QUuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const QUuid uuid = randomUuid();
        EXPECT_EQ(uuid.version(), QUuid::Random);
        EXPECT_EQ(uuid.variant(), QUuid::DCE);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000);

    // A child forked now must not hand out what its parent hands out next.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray bytes = randomUuid().toRfc4122();
        (void)!::write(channel[1], bytes.constData(), std::size_t(bytes.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    char bytes[16];
    const ssize_t got = ::read(channel[0], bytes, sizeof bytes);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 16);
    const QUuid childs = QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    EXPECT_NE(childs, randomUuid());
    EXPECT_FALSE(seen.contains(childs));
}

} // namespace
