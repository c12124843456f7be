/*
 * Checks how PromptTemplate fills {{path}} placeholders from an event and, when given, from a
 * session. One shared event supplies values of each JSON kind, an attachment and metadata, and
 * whole rendered strings are compared.
 */
#include "QuillmarCore/AutomationKit/PromptTemplate.h"

#include "models/Automation/AutomationEvent.h"

#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;

namespace {

AutomationEvent event()
{
    AutomationEvent event;
    // The subject itself contains a placeholder, which shows that inserted text is not rendered a
    // second time.
    event.subject = q("Invoice {{data.count}} due");
    event.data = JSONValue(JSONValue::Object{
        {q("count"), JSONValue(3.0)},
        {q("ratio"), JSONValue(2.5)},
        {q("flag"), JSONValue(true)},
        {q("list"), JSONValue(JSONValue::Array{JSONValue(1.0)})},
        {q("object"), JSONValue(JSONValue::Object{})},
        {q("none"), JSONValue()},
    });
    event.attachments = {EventAttachment{q("scan.pdf"), q("/spool/scan.pdf"), 10, std::nullopt}};
    event.metadata = {{q("sender"), q("ana@example.com")}};
    return event;
}

} // namespace

TEST(PromptTemplate, RendersPlaceholdersFromTheEvent)
{
    // A placeholder runs from "{{" to the next "}}". In "{{{data.count}}}" the path is therefore
    // "{data.count", which resolves to nothing, and the last brace stays as text. Lists, objects
    // and null render as nothing, 3.0 renders as "3", and an opening without a close is kept as
    // written.
    const QList<std::pair<const char*, const char*>> cases = {
        {"No braces here }} at all", "No braces here }} at all"},
        {"{{subject}}", "Invoice {{data.count}} due"},
        {"{{ subject\t}}", "Invoice {{data.count}} due"},
        {"{{data.count}} {{data.ratio}} {{data.flag}}", "3 2.5 true"},
        {"[{{data.list}}][{{data.object}}][{{data.none}}]", "[][][]"},
        {"{{attachments[0].name}} from {{metadata.sender}}", "scan.pdf from ana@example.com"},
        {"a{{}}b{{nothing.here}}c", "abc"},
        {"{{data.\ncount}}", ""},
        {"Hello {{name", "Hello {{name"},
        {"{{data.count}} then {{ unclosed", "3 then {{ unclosed"},
        {"{{{data.count}}}", "}"},
        {"{{data.count}}{{data.ratio}}", "32.5"},
        {"{ {data.count} }", "{ {data.count} }"},
    };
    const AutomationEvent e = event();
    for (const auto& [text, rendered] : cases)
        EXPECT_EQ(PromptTemplate::render(q(text), e), q(rendered)) << text;
}

TEST(PromptTemplate, SessionValuesBeforeTheEvent)
{
    const SessionTemplateContext session{q("Launch"), {{q("region"), q("EU")}, {q("inject"), q("{{subject}}")}}};
    const AutomationEvent e = event();
    const QString text = q("{{session.name}}/{{session.variables.region}}/{{session.variables.other}}/"
                           "{{session.variables.inject}}/{{data.count}}");
    EXPECT_EQ(PromptTemplate::render(text, e, session), q("Launch/EU//{{subject}}/3"));
    // Without a session, its four placeholders become empty and leave just the slashes between
    // them.
    EXPECT_EQ(PromptTemplate::render(text, e), q("////3"));
    EXPECT_EQ(PromptTemplate::sessionValue(q("session.name"), session), q("Launch"));
    // A path outside the session gives no value, which differs from an empty one.
    EXPECT_FALSE(PromptTemplate::sessionValue(q("subject"), session));
}
