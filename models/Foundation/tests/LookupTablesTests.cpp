// The shared lookup tables: the image file kinds and the mail servers' pairs.

#include "models/Foundation/FileKinds.h"
#include "models/Foundation/MailServers.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

TEST(FileKinds, AnImageIsKnownByItsExtensionInAnyCase)
{
    // Only the extension of the last path component counts: shots.png/notes has its dot in a
    // folder name, and archive.png.zip ends in zip.
    const struct {
        QString path;
        bool image;
    } cases[] = {
        {QStringLiteral("scan.JPG"), true},          {QStringLiteral("photo.jpeg"), true},
        {QStringLiteral("/in/page.tif"), true},      {QStringLiteral("IMG_0001.HEIC"), true},
        {QStringLiteral("logo.svg"), false},         {QStringLiteral("Makefile"), false},
        {QStringLiteral("report.pdf"), false},       {QStringLiteral("shots.png/notes"), false},
        {QStringLiteral("archive.png.zip"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::isImageFile(c.path), c.image) << c.path.toStdString();
    // Pins the size, so adding or dropping a kind has to be a deliberate change here too.
    EXPECT_EQ(files::imageExtensions().size(), 10);
    EXPECT_FALSE(files::imageExtensions().contains(QStringLiteral("pdf")));
}

TEST(MailServers, AnIMAPHostAsWrittenFindsItsProvidersSMTPHostAndNoOtherGuesses)
{
    // The host is trimmed and lower-cased before the lookup, so this reaches the key
    // imap.gmail.com.
    EXPECT_EQ(mail::pairedSMTPHost(QStringLiteral("  IMAP.Gmail.COM \n")), QStringLiteral("smtp.gmail.com"));
    // Swapping a prefix could not produce this answer; it has to come from the table.
    EXPECT_EQ(mail::pairedSMTPHost(QStringLiteral("\tOutlook.Office365.com")), QStringLiteral("smtp.office365.com"));
    // The paired lookup does not guess, even for a host that starts with imap. and from which the
    // derived lookup below would make a name.
    EXPECT_EQ(mail::pairedSMTPHost(QStringLiteral("imap.example.org")), std::nullopt);
    EXPECT_EQ(mail::pairedSMTPHost(QStringLiteral("gmail.com")), std::nullopt);
    EXPECT_EQ(mail::pairedSMTPHost(QString()), std::nullopt);
    // Exact keys: the table itself is all lower case.
    const QHash<QString, QString>& pairs = mail::smtpHostByIMAPHost();
    EXPECT_EQ(pairs.size(), 4);
    // A key with a capital letter could never be matched by a lookup that lower-cases its input
    // first.
    for (auto pair = pairs.cbegin(); pair != pairs.cend(); ++pair) {
        EXPECT_EQ(pair.key(), pair.key().toLower());
        EXPECT_EQ(pair.value(), pair.value().toLower());
    }
    EXPECT_FALSE(pairs.contains(QStringLiteral("IMAP.GMAIL.COM")));
}

TEST(MailServers, DerivesTheSMTPHostFromThePairsElseAnImapPrefix)
{
    // The pairs are tried first, then a leading "imap." in any case is replaced by "smtp.". The
    // rest keeps its spelling: IMAP.Example.org gives smtp.Example.org. The dot belongs to the
    // prefix, so imapx.example.org gives nothing.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral(" IMAP.Gmail.com "), QStringLiteral("smtp.gmail.com")},
        {QStringLiteral(" IMAP.Example.org "), QStringLiteral("smtp.Example.org")},
        {QStringLiteral("imap.x"), QStringLiteral("smtp.x")},
        {QStringLiteral("mail.example.org"), std::nullopt},
        {QStringLiteral("imapx.example.org"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [imap, smtp] : cases)
        EXPECT_EQ(mail::derivedSMTPHost(imap), smtp) << imap.toStdString();
}

} // namespace
} // namespace quillmar::tests
