/*
 * Pins down what MimeMessage makes of raw mail: decoded header fields, a flat list of leaf parts
 * with their IMAP section numbers, and dates. Most tests build a message as text with LF line
 * ends, turn these into CRLF, parse it and compare the result. Parameterized suites run one test
 * body over tables of file names, charsets and date forms. The remaining tests cover malformed
 * input, nesting up to and past the depth limit, and forwarded messages whose parts are numbered
 * beneath the part that carries them.
 */
#include "QuillmarNetworking/Imap/MimeMessage.h"

#include "QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

using namespace quillmar;
using namespace quillmar::imap;

namespace {

// Input must have bare LF line ends. Text that already has CRLF would come out as CR CR LF, so
// converted text must not pass through here a second time.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

TEST(MimeMessageTest, ReadsHeaderAndNestedPartsWithTheirSections)
{
    // The inner boundary, outer-inner, begins with the outer one, so the line "--outer-inner" also
    // starts with "--outer". A parser that compared only the beginning of a line would end the
    // inner multipart too early.
    const QByteArray raw = crlf("From: =?UTF-8?B?QW5uIEV4YW1wbGU=?= <ann@example.com>\n"
                                "Subject: =?UTF-8?Q?Caf=C3=A9_report?=\n =?UTF-8?Q?_for_May?=\n"
                                "Date: Tue, 1 Jul 2003 10:52:37 +0200 (CEST)\n"
                                "MIME-Version: 1.0\n"
                                "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                                "preamble\n"
                                "--outer\n"
                                "Content-Type: multipart/alternative; boundary=outer-inner\n\n"
                                "--outer-inner\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n\n"
                                "Caf=C3=A9 =\nlong line\n"
                                "--outer-inner\n"
                                "Content-Type: text/html\n\n"
                                "<p>hi</p>\n"
                                "--outer-inner--\n"
                                "--outer\n"
                                "Content-Type: application/pdf; name=\"report.pdf\"\n"
                                "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                                "Content-Transfer-Encoding: base64\n\n"
                                "JVBERi0x\nLjQK\n"
                                "--outer--\n"
                                "epilogue\n");
    const MimeMessage message = MimeMessage::parse(raw);
    EXPECT_EQ(message.from, u"Ann Example <ann@example.com>");
    // White space between two adjacent encoded words is dropped, so the folded line adds no space
    // of its own. The one before "for" comes from the underscore, which stands for a space in a Q
    // word.
    EXPECT_EQ(message.subject, u"Café report for May");
    ASSERT_TRUE(message.date);
    // 10:52:37 at +0200 is 08:52:37 UTC. The trailing (CEST) is a comment and must not shift the
    // time again.
    EXPECT_EQ(message.date->unixSeconds(), 1057049557.0);

    // Only leaves are listed. The multipart/alternative has no entry of its own, but its position
    // still counts, so its children are 1.1 and 1.2 and the attachment after it is 2. The size is
    // asserted because at() must not be called past the end.
    ASSERT_EQ(message.parts.size(), 3);
    EXPECT_EQ(message.parts.at(0).section, u"1.1");
    // The equals sign at the line end is a soft break, so the two lines join without a newline.
    // The line end before the next delimiter belongs to the delimiter and is not content.
    EXPECT_EQ(message.parts.at(0).content, QByteArray("Caf\xC3\xA9 long line"));
    EXPECT_FALSE(message.parts.at(0).isAttachment);
    EXPECT_EQ(message.parts.at(1).section, u"1.2");
    EXPECT_EQ(message.parts.at(1).content, QByteArray("<p>hi</p>"));
    const MimePart& pdf = message.parts.at(2);
    EXPECT_EQ(pdf.section, u"2");
    EXPECT_TRUE(pdf.isAttachment);
    EXPECT_EQ(pdf.fileName, u"report.pdf");
    // The base64 text is split over two lines that must be decoded as one stream: JVBERi0x gives
    // "%PDF-1" and LjQK gives ".4" and a newline. That newline is encoded content, so it stays.
    EXPECT_EQ(pdf.content, QByteArray("%PDF-1.4\n"));
}

// One part's header lines and what should be read from them. A fileName of nullopt means that the
// part names no file, which is different from an empty name. The what text also becomes the test's
// name.
struct NameCase {
    const char* what;
    QByteArray headers;
    std::optional<QString> fileName;
    bool isAttachment;
};

class MimeFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MimeFileNameTest, DecodesTheName)
{
    const NameCase& c = GetParam();
    // The case's headers go unchanged into the only part of a multipart, so they may hold several
    // lines, but must use LF and have no trailing line end: the blank line that ends the header
    // block is added here.
    const MimeMessage message = MimeMessage::parse(crlf("Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n" + c.headers
                                                        + "\n\ncontent\n--b--\n"));
    ASSERT_EQ(message.parts.size(), 1);
    EXPECT_EQ(message.parts.first().fileName, c.fileName);
    EXPECT_EQ(message.parts.first().isAttachment, c.isAttachment);
    EXPECT_EQ(message.parts.first().content, QByteArray("content"));
}

// In the continuation case, the segments join in the order of their numbers. Those marked with a
// trailing star are percent-decoded in the charset named by segment 0, so caf%E9 gives "café",
// while the quoted segment 1 is taken literally. The path case expects the sender's text
// unchanged, so fileName is not reduced to a last component. The image has no Content-Disposition
// and still counts as an attachment, unlike the bare text part.
INSTANTIATE_TEST_SUITE_P(
    Names, MimeFileNameTest,
    ::testing::Values(
        NameCase{"rfc2231 charset", "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rates.txt",
                 QStringLiteral("€ rates.txt"), true},
        NameCase{"rfc2231 continuations",
                 "Content-Disposition: attachment;\n filename*0*=ISO-8859-1''caf%E9;\n filename*1=\"_menu\";\n filename*2*=.txt",
                 QStringLiteral("café_menu.txt"), true},
        NameCase{"rfc2231 over the plain form", "Content-Disposition: attachment; filename=plain.txt; filename*=UTF-8''rich.txt",
                 QStringLiteral("rich.txt"), true},
        NameCase{"rfc2047 in a name", "Content-Type: image/png; name=\"=?UTF-8?B?w7xiZXIucG5n?=\"", QStringLiteral("über.png"),
                 true},
        NameCase{"a path as the name", "Content-Disposition: attachment; filename=\"../../x\"", QStringLiteral("../../x"), true},
        NameCase{"an attachment without a name", "Content-Type: application/pdf\nContent-Disposition: attachment", std::nullopt,
                 true},
        NameCase{"an inline text part", "Content-Type: text/plain", std::nullopt, false}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
        // Googletest accepts only letters, digits and underscores here, and the names within a
        // suite must differ, so two what texts may not differ in punctuation alone. The cast is
        // needed because isalnum is undefined for negative char values.
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// The bytes are the text as encoded in the charset, before any mail encoding. The test applies the
// transfer forms itself, so a new row needs only these three values.
struct CharsetCase {
    const char* charset;
    QByteArray bytes;
    QString text;
};

class MimeCharsetTest : public ::testing::TestWithParam<CharsetCase> {};

// The same bytes as a B word in the subject, a Q word in the sender and an RFC 2231 file name.
TEST_P(MimeCharsetTest, ReadsSubjectSenderAndFileNameInTheCharset)
{
    const CharsetCase& c = GetParam();
    QByteArray q;
    QByteArray percent;
    // Builds the Q form and the percent form side by side. Letters and digits stay as they are and
    // all other bytes become two uppercase hex digits: byte E9 gives "=E9" in one and "%E9" in the
    // other. Escape bytes, spaces and NULs thus never appear raw in a header.
    for (const char byte : c.bytes) {
        const bool plain = std::isalnum(static_cast<unsigned char>(byte)) != 0;
        const QByteArray hex = QByteArray(1, byte).toHex().toUpper();
        q += plain ? QByteArray(1, byte) : "=" + hex;
        percent += plain ? QByteArray(1, byte) : "%" + hex;
    }
    const QByteArray charset(c.charset);
    const MimeMessage message = MimeMessage::parse(crlf(
        "Subject: =?" + charset + "?B?" + c.bytes.toBase64() + "?= (2)\nFrom: =?" + charset + "?Q?" + q
        + "?= <a@example.com>\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment; filename*="
        + charset + "''" + percent + "\n\ncontent\n--b--\n"));
    // The space before "(2)" stays, since only white space between two encoded words is dropped
    // and "(2)" is plain text.
    EXPECT_EQ(message.subject, c.text + u" (2)");
    EXPECT_EQ(message.from, c.text + u" <a@example.com>");
    ASSERT_EQ(message.parts.size(), 1);
    EXPECT_EQ(message.parts.first().fileName, c.text);
}

// The utf-16be row gives its length explicitly because its first byte is NUL, where a plain C
// string would end. In the rows with an unknown charset, C3 A9 is valid UTF-8 and gives "é", while
// a lone E9 is not and is read as Latin-1, which also gives "é". The truncated rows check that the
// readable characters before the broken byte are kept.
INSTANTIATE_TEST_SUITE_P(
    Charsets, MimeCharsetTest,
    ::testing::Values(
        CharsetCase{"ISO-2022-JP", "\x1B\x24\x42\x32\x71\x35\x44\x24\x4E\x3B\x71\x4E\x41\x1B\x28\x42", QStringLiteral("会議の資料")},
        CharsetCase{"shift_jis", "\x90\xBF\x8B\x81\x8F\x91", QStringLiteral("請求書")},
        CharsetCase{"KOI8-R", "\xEF\xD4\xDE\xA3\xD4", QStringLiteral("Отчёт")},
        CharsetCase{"GB18030", "\xB1\xA8\xB8\xE6\x94\x39\xFC\x36", QStringLiteral("报告😀")},
        CharsetCase{"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", QStringLiteral("Привет")},
        CharsetCase{"windows-1252", "\x80\x20\x72\x61\x74\x65\x73\x20\x96\x20\x93\x66\x69\x6E\x61\x6C\x94",
                    QStringLiteral("€ rates – “final”")},
        CharsetCase{"EUC-KR", "\xC8\xB8\xC0\xC7\xB7\xCF", QStringLiteral("회의록")},
        CharsetCase{"Big5", "\xB7\x7C\xC4\xB3", QStringLiteral("會議")},
        CharsetCase{"iso-8859-7", "\xC1\xED\xE1\xF6\xEF\xF1\xDC", QStringLiteral("Αναφορά")},
        CharsetCase{"utf-16be", QByteArray("\x00\x41\x04\x1F", 4), QStringLiteral("AП")},
        // A language on the charset, as RFC 2231 lets an encoded word carry one.
        CharsetCase{"KOI8-R*ru", "\xEF\xD4\xDE\xA3\xD4", QStringLiteral("Отчёт")},
        // Broken bytes in a charset named: what they cannot say reads as a replacement character.
        CharsetCase{"Shift_JIS", "\x90\xBF\x8B", QStringLiteral("請\uFFFD")},
        CharsetCase{"ISO-2022-JP", "\x1B\x24\x42\x32\x71\xFF\x1B\x28\x42", QStringLiteral("会\uFFFD")},
        CharsetCase{"UTF-8", "caf\xC3", QStringLiteral("caf\uFFFD")},
        // A charset ICU does not know is read as UTF-8 when it is valid UTF-8, Latin-1 otherwise;
        // so is a name ICU would read options from.
        CharsetCase{"x-no-such-charset", "caf\xC3\xA9", QStringLiteral("café")},
        CharsetCase{"x-no-such-charset", "caf\xE9", QStringLiteral("café")},
        CharsetCase{"utf-16be,swaplfnl", "caf\xE9", QStringLiteral("café")}),
    [](const ::testing::TestParamInfo<CharsetCase>& info) {
        // Some charsets appear in two rows, so the row index goes in front to keep the names
        // unique: the first row becomes 0_ISO_2022_JP.
        std::string name = std::to_string(info.index) + "_" + info.param.charset;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(MimeMessageTest, ReadsMalformedMessagesWithoutLosingWhatCanBeRead)
{
    // A multipart without its boundary is one plain part; a Latin-1 header is read as Latin-1.
    const MimeMessage noBoundary = MimeMessage::parse("Subject: Gr\xFC\xDF" "e\r\nContent-Type: multipart/mixed\r\n\r\nbody\r\n");
    // FC and DF are "ü" and "ß" in Latin-1. The input literal is split before its "e" because a
    // hex escape takes in every hex digit that follows.
    EXPECT_EQ(noBoundary.subject, u"Grüße");
    ASSERT_EQ(noBoundary.parts.size(), 1);
    // No delimiter follows the body here, so its last line end is content and stays, unlike in the
    // multipart cases.
    EXPECT_EQ(noBoundary.parts.first().content, QByteArray("body\r\n"));
    EXPECT_FALSE(noBoundary.parts.first().isAttachment);

    // A missing closing delimiter keeps the last part; an empty attachment is still one.
    const MimeMessage unclosed = MimeMessage::parse(
        crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment; filename=empty.txt\n\n\n--b\n"
             "Content-Disposition: attachment; filename=last.txt\n\ntail"));
    ASSERT_EQ(unclosed.parts.size(), 2);
    // One line end closes the header, the next is the blank line, and the third belongs to the
    // delimiter, which leaves nothing as content.
    EXPECT_EQ(unclosed.parts.at(0).content, QByteArray());
    EXPECT_TRUE(unclosed.parts.at(0).isAttachment);
    EXPECT_EQ(unclosed.parts.at(1).content, QByteArray("tail"));
    EXPECT_FALSE(unclosed.date);
    EXPECT_FALSE(unclosed.subject);
}

TEST(MimeMessageTest, KeepsAttachmentsTwentyDeepAndLeavesOutWhatIsDeeperThanTheLimit)
{
    // Opens the levels from the outside in and closes them from the inside out, with the
    // attachment in the middle. From eleven levels on, boundary b1 is also the beginning of b10,
    // so delimiters must be compared whole.
    const auto nested = [](int depth) {
        QByteArray raw;
        for (int level = 0; level < depth; ++level)
            raw += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(level) + "\r\n\r\n--b"
                   + QByteArray::number(level) + "\r\n";
        raw += "Content-Disposition: attachment; filename=deep.txt\r\n\r\ndeep\r\n";
        for (int level = depth - 1; level >= 0; --level)
            raw += "--b" + QByteArray::number(level) + "--\r\n";
        return raw;
    };
    const MimeMessage twenty = MimeMessage::parse(nested(20));
    ASSERT_EQ(twenty.parts.size(), 1);
    EXPECT_EQ(twenty.parts.first().content, QByteArray("deep"));
    // Each multipart adds one number, and the attachment is the first child at each level, so the
    // section is twenty ones joined by dots.
    EXPECT_EQ(twenty.parts.first().section, QStringList(20, QStringLiteral("1")).join(u'.'));
    EXPECT_TRUE(twenty.parts.first().isAttachment);

    // Past the limit the deep part is left out altogether; no enclosing multipart is returned as a
    // raw part in its place.
    EXPECT_TRUE(MimeMessage::parse(nested(MimeMessage::kMaxDepth + 8)).parts.isEmpty());
}

namespace {

struct DateCase {
    const char* header;
    // Seconds since 1970; none: no date.
    std::optional<qint64> unix;
};

// 1 Dec 2026 10:00:00 UTC, and the same wall time in other years.
constexpr qint64 k2026 = 1796119200;
// The years 1999, 2049 and 1950 show on which side of the two-digit split a date fell. The last
// value is negative because it lies before 1970, so a negative count is a valid date and not an
// error mark.
constexpr qint64 k1999 = 944042400;
constexpr qint64 k2049 = 2521965600;
constexpr qint64 k1950 = -602258400;

class MimeDateTest : public ::testing::TestWithParam<DateCase> {};

} // namespace

TEST_P(MimeDateTest, ReadsTheDate)
{
    const DateCase& c = GetParam();
    const std::optional<Date> date = MimeMessage::parseDate(QString::fromUtf8(c.header));
    if (!c.unix) {
        // Googletest evaluates the streamed text only when the expectation fails, that is, when a
        // date is present, so date is not dereferenced while empty.
        EXPECT_FALSE(date) << c.header << " read as " << date->unixSeconds();
        return;
    }
    ASSERT_TRUE(date) << c.header;
    // Whole seconds of this size are exact in a double, so comparing for equality is sound.
    EXPECT_EQ(date->unixSeconds(), double(*c.unix)) << c.header;
}

// Offsets are subtracted to reach UTC: 12:30 at +0230 and 02:00 at -0800 are both 10:00. Year 126
// is 1900 + 126 = 2026, while a one-digit year is refused. Second 60 rolls over, so 09:59:60
// equals 10:00:00, but 61 is refused. Zone minutes must stay below 60, which rules out +0060. J is
// the one letter that names no military zone.
INSTANTIATE_TEST_SUITE_P(
    Forms, MimeDateTest,
    ::testing::Values(
        DateCase{"Tue, 1 Dec 2026 10:00:00 +0000", k2026}, DateCase{"1 Dec 2026 10:00 +0000", k2026},
        DateCase{"01 dec 2026 12:30:00 +0230", k2026}, DateCase{"1 Dec 2026 02:00:00 -0800", k2026},
        // Obsolete years: two digits split at 50, three digits add 1900.
        DateCase{"1 Dec 26 10:00:00 +0000", k2026}, DateCase{"1 Dec 99 10:00:00 +0000", k1999},
        DateCase{"1 Dec 49 10:00:00 +0000", k2049}, DateCase{"1 Dec 50 10:00:00 +0000", k1950},
        DateCase{"1 Dec 126 10:00:00 +0000", k2026}, DateCase{"1 Dec 099 10:00:00 +0000", k1999},
        // Obsolete zones: UT and GMT, the US zones' fixed offsets, military letters as -0000.
        DateCase{"1 Dec 2026 10:00:00 UT", k2026}, DateCase{"1 Dec 2026 10:00:00 GMT", k2026},
        DateCase{"1 Dec 2026 05:00:00 EST", k2026}, DateCase{"1 Dec 2026 06:00:00 EDT", k2026},
        DateCase{"1 Dec 2026 04:00:00 CST", k2026}, DateCase{"1 Dec 2026 05:00:00 CDT", k2026},
        DateCase{"1 Dec 2026 03:00:00 MST", k2026}, DateCase{"1 Dec 2026 04:00:00 MDT", k2026},
        DateCase{"1 Dec 2026 02:00:00 PST", k2026}, DateCase{"1 Dec 2026 03:00:00 pdt", k2026},
        DateCase{"1 Dec 2026 10:00:00 Z", k2026}, DateCase{"1 Dec 2026 10:00:00 A", k2026},
        DateCase{"1 Dec 2026 10:00:00 y", k2026}, DateCase{"1 Dec 2026 10:00:00 J", std::nullopt},
        // Obsolete white space and comments, nested ones too, and a leap second.
        DateCase{"Tue , 1 Dec 2026 10 : 00 : 00 +0000", k2026},
        DateCase{"(sent) Tue,(day) 1 (of) Dec 2026 (a (nested) note) 10:00:00 +0000 (UTC)", k2026},
        DateCase{"Tue,\r\n 1 Dec\t2026 10:00:00\r\n +0000", k2026}, DateCase{"1 Dec 2026 09:59:60 +0000", k2026},
        // What is no date.
        DateCase{"32 Feb 99 25:61:00 +9999", std::nullopt}, DateCase{"30 Feb 2026 10:00:00 +0000", std::nullopt},
        DateCase{"1 Dec 2026 24:00:00 +0000", std::nullopt}, DateCase{"1 Dec 2026 10:00:00 +0060", std::nullopt},
        DateCase{"1 Dec 2026 10:00:00 CEST", std::nullopt}, DateCase{"1 Dec 7 10:00:00 +0000", std::nullopt},
        DateCase{"1 Dec 2026 10:00:61 +0000", std::nullopt}, DateCase{"1 Dez 2026 10:00:00 +0000", std::nullopt},
        DateCase{"1 Dec 2026", std::nullopt}, DateCase{"yesterday", std::nullopt}, DateCase{"", std::nullopt}));

TEST(MimeMessageTest, MarksADateThatCannotBeReadAndReadsTheRest)
{
    const QByteArray longHeader(10000, 'x');
    // The short value comes back whole, since left() leaves shorter text alone, and the
    // 10000-character one is cut to kMaxDateCharacters. In both cases the header after the date
    // and the body must still be read.
    for (const QByteArray& date : {QByteArray("32 Feb 99 25:61:00 +9999"), longHeader}) {
        const MimeMessage message = MimeMessage::parse("Date: " + date + "\r\nSubject: still here\r\n\r\nbody");
        EXPECT_FALSE(message.date);
        ASSERT_TRUE(message.unreadableDate);
        EXPECT_EQ(*message.unreadableDate, QString::fromLatin1(date.left(MimeMessage::kMaxDateCharacters)));
        EXPECT_EQ(message.subject, u"still here");
        ASSERT_EQ(message.parts.size(), 1);
        EXPECT_EQ(message.parts.first().content, QByteArray("body"));
    }
    const MimeMessage good = MimeMessage::parse("Date: 1 Dec 26 10:00:00 +0000\r\n\r\nbody");
    ASSERT_TRUE(good.date);
    EXPECT_EQ(good.date->unixSeconds(), double(k2026));
    // The two fields tell three states apart: a readable date sets only date, an unreadable one
    // sets only unreadableDate, and a message without the header sets neither.
    EXPECT_FALSE(good.unreadableDate);
    EXPECT_FALSE(MimeMessage::parse("Subject: none\r\n\r\nbody").unreadableDate);
}

namespace {

// A message forwarding `inner` as its second part.
QByteArray forwarding(const QByteArray& inner, const QByteArray& boundary)
{
    // inner is appended outside crlf() because it already has CRLF line ends; converting it again
    // would break its header block when forwards are nested.
    return crlf("Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary
                + "\nContent-Type: text/plain\n\nSee below.\n--" + boundary
                + "\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=fwd.eml\n\n")
        + inner + crlf("\n--" + boundary + "--\n");
}

} // namespace

TEST(MimeMessageTest, OpensAForwardedMessageAndNumbersItsPartsAsImapDoes)
{
    const QByteArray pdf = crlf("Subject: the report\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
                                "Content-Type: text/plain\n\nHere it is.\n--in\n"
                                "Content-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                                "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--in--\n");
    const MimeMessage message = MimeMessage::parse(forwarding(pdf, "out"));
    ASSERT_EQ(message.parts.size(), 3);
    EXPECT_EQ(message.parts.at(0).section, u"1");
    // The forwarded message is part 2, and the children of its multipart are numbered directly
    // beneath it, as 2.1 and 2.2. Neither the inner multipart nor fwd.eml itself takes an entry,
    // so the list has three parts.
    EXPECT_EQ(message.parts.at(1).section, u"2.1");
    EXPECT_EQ(message.parts.at(1).content, QByteArray("Here it is."));
    EXPECT_EQ(message.parts.at(2).section, u"2.2");
    EXPECT_TRUE(message.parts.at(2).isAttachment);
    EXPECT_EQ(message.parts.at(2).fileName, u"r.pdf");
    EXPECT_EQ(message.parts.at(2).content, QByteArray("%PDF-1.4\n"));
    EXPECT_FALSE(message.nestingCut);

    // A forwarded message that is not a multipart is its part N.1; one inside it N.1.2.
    const QByteArray plain = crlf("Subject: short\nContent-Type: text/plain\n\njust text");
    const MimeMessage single = MimeMessage::parse(forwarding(plain, "out"));
    ASSERT_EQ(single.parts.size(), 2);
    EXPECT_EQ(single.parts.at(1).section, u"2.1");
    EXPECT_EQ(single.parts.at(1).content, QByteArray("just text"));
    const MimeMessage twice = MimeMessage::parse(forwarding(forwarding(pdf, "mid"), "out"));
    ASSERT_EQ(twice.parts.size(), 4);
    // The path goes through part 2 of "out", part 2 of "mid" and the second part of the innermost
    // message. The four entries are 1, 2.1, 2.2.1 and 2.2.2.
    EXPECT_EQ(twice.parts.at(3).section, u"2.2.2");
    EXPECT_EQ(twice.parts.at(3).fileName, u"r.pdf");
}

TEST(MimeMessageTest, BoundsAForwardHundredDeepAndKeepsWhatIsAboveTheBound)
{
    QByteArray raw = crlf("Content-Type: text/plain\n\nthe bottom");
    // Wraps from the inside out, so b99 is the outermost boundary and the bottom text lies under a
    // hundred forwards. The subject is added afterwards and so lands in the outermost header.
    for (int level = 0; level < 100; ++level)
        raw = forwarding(raw, "b" + QByteArray::number(level));
    raw = "Subject: deep\r\n" + raw;
    const MimeMessage message = MimeMessage::parse(raw);
    EXPECT_TRUE(message.nestingCut);
    EXPECT_EQ(message.subject, u"deep");
    // Each level's own text is read down to the bound; what is below it is left out.
    ASSERT_EQ(message.parts.size(), MimeMessage::kMaxDepth / 2);
    // Each forward uses up two levels of depth, its multipart and the message within, which is why
    // half of kMaxDepth texts are expected. Their sections are "1", "2.1", "2.2.1" and so on: i
    // twos followed by a one.
    for (qsizetype i = 0; i < message.parts.size(); ++i) {
        EXPECT_EQ(message.parts.at(i).content, QByteArray("See below."));
        EXPECT_EQ(message.parts.at(i).section, (QStringList(i, QStringLiteral("2")) << QStringLiteral("1")).join(u'.'));
    }
}
