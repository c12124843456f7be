// Automation events: strict reading, both date forms, and the one attachment location a peer
// may name.

#include "models/Automation/AutomationEvent.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Fills the optional and list members too, so that tests can clear them and see a difference.
// Tests that need another shape change their own copy.
AutomationEvent mailEvent()
{
    AutomationEvent e;
    e.id = uuidText(sampleUuid(1));
    e.source = q("email://inbox");
    e.type = q("email.received");
    e.time = sampleDate();
    e.subject = q("Quarterly report");
    e.data = JSONValue(JSONValue::Object{{q("uid"), JSONValue(42.0)}, {q("hasAttachment"), JSONValue(true)}});
    e.attachments = {EventAttachment{q("report.pdf"), q("/spool/1/report.pdf"), 2048, q("application/pdf")}};
    e.metadata = {{q("from"), q("ann@example.com")}, {q("mailbox"), q("inbox")}};
    return e;
}

TEST(AutomationEvent, EveryMemberCountsInBothDateForms)
{
    // Each entry changes one thing in the sample. Subject and data appear twice because an absent
    // subject differs from an empty one, and a null payload is a value in its own right.
    const std::vector<FieldChange<AutomationEvent>> changes{
        {"id", [](AutomationEvent& e) { e.id = uuidText(sampleUuid(2)); }},
        {"source", [](AutomationEvent& e) { e.source = q("email://archive"); }},
        {"type", [](AutomationEvent& e) { e.type = q("email.sent"); }},
        {"time", [](AutomationEvent& e) { e.time = sampleDate(1); }},
        {"subject", [](AutomationEvent& e) { e.subject = std::nullopt; }},
        {"subject empty rather than absent", [](AutomationEvent& e) { e.subject = QString(); }},
        {"data", [](AutomationEvent& e) { e.data = JSONValue(q("body")); }},
        {"data null", [](AutomationEvent& e) { e.data = JSONValue::null(); }},
        {"attachments", [](AutomationEvent& e) { e.attachments.clear(); }},
        {"metadata", [](AutomationEvent& e) { e.metadata.insert(q("uid"), q("42")); }},
    };
    checkFieldChanges<AutomationEvent>(mailEvent(), changes);
    // The same changes are run again with the other date form, since the time has to tell events
    // apart however it is written.
    checkFieldChanges<AutomationEvent>(mailEvent(), changes, {true, CodingContext{DateForm::platformDefault}});

    // The attachment is checked as a record of its own. The byte count moves by just one, from
    // 2048 to 2049, and the content type is tried both absent and empty.
    checkFieldChanges<EventAttachment>(mailEvent().attachments.first(), {
        {"name", [](EventAttachment& a) { a.name = q("report2.pdf"); }},
        {"spoolPath", [](EventAttachment& a) { a.spoolPath = q("/spool/2/report.pdf"); }},
        {"bytes", [](EventAttachment& a) { a.bytes = 2049; }},
        {"contentType", [](EventAttachment& a) { a.contentType = std::nullopt; }},
        {"contentType empty rather than absent", [](EventAttachment& a) { a.contentType = QString(); }},
    });
}

TEST(AutomationEvent, WrittenFormAndOptionalMembers)
{
    AutomationEvent e = mailEvent();
    e.subject = std::nullopt;
    e.attachments.clear();
    e.metadata.clear();
    e.data = JSONValue::null();
    // Compared as exact text, which pins the key order and the treatment of missing content: an
    // absent subject leaves no key, while null data and empty containers are still written,
    // because the reader requires them.
    EXPECT_EQ(encodeJson(e), QByteArray("{\"attachments\":[],\"data\":null,\"id\":\"") + uuidText(sampleUuid(1)).toLatin1()
                                 + "\",\"metadata\":{},\"source\":\"email://inbox\",\"time\":\"2023-11-14T22:13:20.250Z\","
                                   "\"type\":\"email.received\"}");

    const QByteArray text = encodeJson(mailEvent());
    // The text "null" sets the member to null, while a null pointer removes it. For the subject
    // both must read as absent.
    EXPECT_EQ(decodeJson<AutomationEvent>(withMember(text, "subject", "null")).subject, std::nullopt);
    EXPECT_EQ(decodeJson<AutomationEvent>(withMember(text, "subject", nullptr)).subject, std::nullopt);
    // Data may be null but may not be missing; the removal is covered by the strict reading test.
    EXPECT_TRUE(decodeJson<AutomationEvent>(withMember(text, "data", "null")).data.isNull());
    // A webhook body that is not an object is carried as it is.
    EXPECT_EQ(decodeJson<AutomationEvent>(withMember(text, "data", "7")).data, JSONValue(7.0));
    EXPECT_EQ(decodeJson<AutomationEvent>(withMember(text, "data", "\"hi\"")).data, JSONValue(q("hi")));
    // Unknown keys are ignored.
    EXPECT_EQ(decodeJson<AutomationEvent>(withMember(text, "extra", "1")), mailEvent());
}

// One bad member must make the whole event fail, with the right error kind and place.
TEST(AutomationEvent, StrictReadingFailsWhole)
{
    const QByteArray text = encodeJson(mailEvent());
    struct Case {
        const char* key;
        const char* value;
        DecodingErrorKind kind;
        const char* path;
    };
    // The path depends on the failure. A missing key is reported at the object that lacks it,
    // hence the empty path at the top level and "attachments[0]" for an entry holding just a name
    // and a spool path. A wrong value is reported at its own position, such as "metadata.a".
    const Case cases[] = {
        {"data", nullptr, DecodingErrorKind::keyNotFound, ""},
        {"attachments", nullptr, DecodingErrorKind::keyNotFound, ""},
        {"metadata", nullptr, DecodingErrorKind::keyNotFound, ""},
        {"id", "null", DecodingErrorKind::valueNotFound, "id"},
        {"time", "\"yesterday\"", DecodingErrorKind::dataCorrupted, "time"},
        {"metadata", "{\"a\":1}", DecodingErrorKind::typeMismatch, "metadata.a"},
        {"attachments", "[{\"name\":\"a\",\"spoolPath\":\"/s/a\"}]", DecodingErrorKind::keyNotFound, "attachments[0]"},
        {"subject", "3", DecodingErrorKind::typeMismatch, "subject"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QByteArray changed = withMember(text, c.key, c.value);
        try {
            (void)decodeJson<AutomationEvent>(changed);
            // Reached only if decoding succeeds; without it, an event that was wrongly accepted
            // would pass the test unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), QString::fromLatin1(c.path));
        }
    }
}

TEST(AutomationEvent, CaptureTransferLocations)
{
    const QString uuid = uuidText(sampleUuid(3));
    struct Case {
        QString path;
        std::optional<QUuid> expected;
    };
    // Only the exact lower-case prefix at the very start, followed by a UUID and nothing else,
    // gives an identifier. The UUID itself may be in either letter case. One trailing space, a
    // further path segment or text before the prefix is enough to give none.
    const Case cases[] = {
        {u"capture-transfer://" + uuid, sampleUuid(3)},
        {u"capture-transfer://" + uuid.toLower(), sampleUuid(3)},
        {q("capture-transfer://"), std::nullopt},
        {u"capture-transfer://" + uuid + u"/x", std::nullopt},
        {u"capture-transfer://" + uuid + u" ", std::nullopt},
        {q("capture-transfer://../x"), std::nullopt},
        {q("/Users/ann/.ssh/id_ed25519"), std::nullopt},
        {u"/spool/capture-transfer://" + uuid, std::nullopt},
        {u"CAPTURE-TRANSFER://" + uuid, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Only the path varies between the cases; the name, the size and the absent content type
        // stay fixed, so a differing result can come only from the location.
        EventAttachment a{q("page.html"), c.path, 10, std::nullopt};
        EXPECT_EQ(a.captureTransferID(), c.expected);
    }
}

} // namespace
