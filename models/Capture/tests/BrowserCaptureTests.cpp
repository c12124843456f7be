// Browser captures: tolerant reading, the texts filed with a capture, the size check and the
// copy sent without its page.

#include "models/Capture/BrowserCapture.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Fills all six members, so that clearing an optional one is a real change and the size and page
// tests have a page to work on. The initialiser is positional: title, url, note, selection, html,
// sessionID.
BrowserCapture fullCapture()
{
    return BrowserCapture{q("Pricing"), q("https://example.com/pricing"), q("compare plans"), q("Team: $8"),
                          q("<html>…</html>"), uuidText(sampleUuid(1))};
}

TEST(BrowserCapture, EveryFieldCounts)
{
    // The note is changed in two ways, to no value and to an empty string, because the optional
    // can hold either state.
    checkFieldChanges<BrowserCapture>(fullCapture(), {
        {"title", [](BrowserCapture& c) { c.title = q("Plans"); }},
        {"url", [](BrowserCapture& c) { c.url = q("https://example.com/plans"); }},
        {"note", [](BrowserCapture& c) { c.note = std::nullopt; }},
        {"note empty rather than absent", [](BrowserCapture& c) { c.note = QString(); }},
        {"selection", [](BrowserCapture& c) { c.selection = std::nullopt; }},
        {"html", [](BrowserCapture& c) { c.html = std::nullopt; }},
        {"sessionID", [](BrowserCapture& c) { c.sessionID = std::nullopt; }},
    });
    checkFieldChanges<CaptureCase>(CaptureCase{uuidText(sampleUuid(1)), q("Launch")}, {
        {"id", [](CaptureCase& c) { c.id = uuidText(sampleUuid(2)); }},
        {"name", [](CaptureCase& c) { c.name = q("Launch 2"); }},
    });
}

TEST(BrowserCapture, TolerantReadingAndWrittenForm)
{
    // No member is required: an empty object gives the default record, and nulls or the unknown
    // "x" give the same one.
    const auto empty = decodeJson<BrowserCapture>("{}");
    EXPECT_EQ(empty, BrowserCapture{});
    EXPECT_FALSE(empty.hasTitleOrURL());
    EXPECT_EQ(decodeJson<BrowserCapture>("{\"title\":null,\"url\":null,\"note\":null,\"x\":1}"), BrowserCapture{});
    EXPECT_EQ(encodeJson(BrowserCapture{q("T"), q("u"), {}, {}, {}, {}}), QByteArray("{\"title\":\"T\",\"url\":\"u\"}"));

    // The number 3 is the wrong type for all six members. Missing and null are tolerated, but a
    // mistyped member must throw, even when it is the only one present.
    for (const char* key : {"title", "url", "note", "selection", "html", "sessionID"}) {
        SCOPED_TRACE(key);
        EXPECT_THAT([&] { (void)decodeJson<BrowserCapture>(withMember("{}", key, "3")); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch));
    }
    // A CaptureCase is stricter than a capture: with "id" given but "name" missing, reading fails.
    EXPECT_THAT([] { (void)decodeJson<CaptureCase>("{\"id\":\"a\"}"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(BrowserCapture, DerivedTexts)
{
    struct Case {
        BrowserCapture capture;
        bool hasTitleOrURL;
        QString displayTitle;
        QString contextText;
    };
    const Case cases[] = {
        {{q(" Pricing \n"), q("https://example.com/p"), {}, {}, {}, {}}, true, q("Pricing"), q("Source: https://example.com/p")},
        {{q("  "), q("https://docs.example.org/a?b=1"), {}, {}, {}, {}}, true, q("docs.example.org"),
         q("Source: https://docs.example.org/a?b=1")},
        {{q(""), q("not a url"), {}, {}, {}, {}}, true, q("Captured page"), q("Source: not a url")},
        {{q(""), q("file:///tmp/x"), {}, {}, {}, {}}, true, q("Captured page"), q("Source: file:///tmp/x")},
        {{q(" "), q("\n"), q(" "), q("\t"), {}, {}}, false, q("Captured page"), q("")},
        {{q("T"), q(" https://a.example "), q(" why \n"), q(" quoted "), {}, {}}, true, q("T"),
         q("why\n\nSource: https://a.example\n\nSelected text:\nquoted")},
        {{q("T"), q(""), {}, q("only this"), {}, {}}, true, q("T"), q("Selected text:\nonly this")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture.url.toStdString());
        EXPECT_EQ(c.capture.hasTitleOrURL(), c.hasTitleOrURL);
        EXPECT_EQ(c.capture.displayTitle(), c.displayTitle);
        EXPECT_EQ(c.capture.contextText(), c.contextText);
    }
}

TEST(BrowserCapture, FitsWithinItsEncodedSize)
{
    const BrowserCapture capture = fullCapture();
    // The limit is compared with the JSON bytes of the whole record, not with the page alone, and
    // it is inclusive: exactly this size fits, one byte less does not. Measuring the sample here
    // keeps the test right when the sample changes.
    const qint64 size = encodeJson(capture).size();
    EXPECT_TRUE(capture.fitsWithin(size));
    EXPECT_FALSE(capture.fitsWithin(size - 1));
    EXPECT_FALSE(capture.fitsWithin(0));
}

TEST(BrowserCapture, WithoutPage)
{
    const QString sentence =
        q("(The page content was too large to send from this device \u2014 the address above is the source.)");
    BrowserCapture capture = fullCapture();
    // The padding shows that the note is trimmed before the sentence is added: "  compare plans
    // \n" becomes "compare plans", then a blank line, then the sentence.
    capture.note = q("  compare plans \n");
    const BrowserCapture light = capture.withoutPage();
    EXPECT_EQ(light.html, std::nullopt);
    EXPECT_EQ(light.note, q("compare plans\n\n") + sentence);
    EXPECT_EQ(light.title, capture.title);
    EXPECT_EQ(light.url, capture.url);
    EXPECT_EQ(light.selection, capture.selection);
    EXPECT_EQ(light.sessionID, capture.sessionID);

    // A blank note is treated like an absent one. The sentence then stands alone, with no blank
    // line before it.
    capture.note = q(" ");
    EXPECT_EQ(capture.withoutPage().note, sentence);
    capture.note = std::nullopt;
    EXPECT_EQ(capture.withoutPage().note, sentence);
}

} // namespace
