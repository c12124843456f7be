// The reply tree over small EC2-shaped fixtures, and the bodies it must refuse whole.

#include "adapters/Cloud/EC2XMLNode.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::cloud;

namespace {

// Gives one entry for each node passed in, so positions in the result match positions in `nodes`.
// A node without a direct child of that name adds "-", which lets one expected list check order
// and absence together. A child that exists with empty text would add "" instead.
QStringList namesOf(const QList<const EC2XMLNode*>& nodes, QStringView childName)
{
    QStringList names;
    for (const EC2XMLNode* node : nodes) {
        const EC2XMLNode* named = node->child(childName);
        names.append(named ? named->text : QStringLiteral("-"));
    }
    return names;
}

// Elements called "item" sit at two depths here: two images, with two device mappings inside the
// first and one inside the second, five in all. The expected lists in the first test follow this
// count and order, so a change to the fixture changes them too.
constexpr char kImagesReply[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<DescribeImagesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">
    <requestId>59dbff89-35bd-4eac-99ed-be587EXAMPLE</requestId>
    <imagesSet>
        <item>
            <imageId>ami-1</imageId>
            <blockDeviceMapping>
                <item><deviceName>/dev/sda1</deviceName></item>
                <item><deviceName>/dev/sdb</deviceName></item>
            </blockDeviceMapping>
        </item>
        <item>
            <imageId>ami-2</imageId>
            <blockDeviceMapping><item><deviceName>/dev/sdc</deviceName></item></blockDeviceMapping>
        </item>
    </imagesSet>
</DescribeImagesResponse>)";

} // namespace

TEST(EC2XMLNode, ReadsElementsTextAndChildrenInDocumentOrder)
{
    const std::shared_ptr<const EC2XMLNode> root = EC2XMLNode::parse(kImagesReply);
    ASSERT_TRUE(root);
    // The default namespace leaves the names bare.
    EXPECT_EQ(root->name, QStringLiteral("DescribeImagesResponse"));
    EXPECT_EQ(root->firstText(u"requestId"), QStringLiteral("59dbff89-35bd-4eac-99ed-be587EXAMPLE"));

    // Images, each followed by the items nested inside it.
    const QList<const EC2XMLNode*> items = root->descendants(u"item");
    // Depth-first order puts ami-1's two mappings before ami-2. A walk level by level would give
    // ami-1, ami-2 and then three "-", and would fail here.
    EXPECT_EQ(namesOf(items, u"imageId"), (QStringList{QStringLiteral("ami-1"), QStringLiteral("-"),
                                                       QStringLiteral("-"), QStringLiteral("ami-2"),
                                                       QStringLiteral("-")}));
    // The same five nodes read through another child name, so the gaps swap places. An image gives
    // "-" because its deviceName elements lie two levels below it, out of reach of child().
    EXPECT_EQ(namesOf(items, u"deviceName"), (QStringList{QStringLiteral("-"), QStringLiteral("/dev/sda1"),
                                                          QStringLiteral("/dev/sdb"), QStringLiteral("-"),
                                                          QStringLiteral("/dev/sdc")}));
    // Only direct children count as items or as a child.
    const EC2XMLNode* images = root->child(u"imagesSet");
    // Fatal on failure, since the next line dereferences the pointer.
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->items().size(), 2);
    // The root's own children are requestId and imagesSet, so items() is empty although
    // descendants() finds five.
    EXPECT_TRUE(root->items().isEmpty());
    EXPECT_EQ(root->child(u"item"), nullptr);
    // A search starts below the node it is called on, so the root does not find itself.
    EXPECT_TRUE(root->descendants(u"DescribeImagesResponse").isEmpty());
    // Names compare with their letter case.
    EXPECT_EQ(root->firstText(u"imageid"), std::nullopt);
    // firstText() looks at any depth and stops at the first match in document order, hence ami-1
    // and not ami-2.
    EXPECT_EQ(root->firstText(u"imageId"), QStringLiteral("ami-1"));
}

// Two layers are told apart here. The tree keeps text exactly as it was read, and firstText()
// trims it and passes over elements that are blank. The table covers firstText(), the lines after
// it the raw `text`.
TEST(EC2XMLNode, TextIsJoinedTrimmedOnReadingAndSkippedWhenBlank)
{
    // std::nullopt stands for "no element of that name has text left after trimming", which is a
    // different result from an empty string.
    struct Case {
        const char* body;
        const char* element;
        std::optional<QString> firstText;
    };
    // In the message row the references are decoded before the comparison: &amp; becomes &, &lt;
    // becomes < and &#x263A; becomes the character U+263A.
    const Case cases[] = {
        // An element that holds only elements has whitespace text; the same name deeper down
        // is found.
        {"<r><groupId>\n  <groupId>sg-9</groupId>\n</groupId></r>", "groupId", QStringLiteral("sg-9")},
        {"<r><groupId>  sg-1\n </groupId></r>", "groupId", QStringLiteral("sg-1")},
        {"<r><groupId>   </groupId></r>", "groupId", std::nullopt},
        {"<r><message>Tom &amp; Jerry &lt;3 &#x263A;</message></r>", "message", QStringLiteral("Tom & Jerry <3 ☺")},
        // Comments, processing instructions and CDATA sections leave nothing.
        {"<r><a>x<!-- note -->y<?pi data?><![CDATA[z]]></a></r>", "a", QStringLiteral("xy")},
        {"<r><a><![CDATA[only]]></a></r>", "a", std::nullopt},
        // Attributes are not text.
        {"<r><a b=\"attr\"/></r>", "a", std::nullopt},
        // Prefixed names arrive as written, without namespace processing.
        {"<r xmlns:e=\"urn:x\"><e:a>v</e:a></r>", "e:a", QStringLiteral("v")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.body);
        const std::shared_ptr<const EC2XMLNode> root = EC2XMLNode::parse(entry.body);
        ASSERT_TRUE(root);
        // The element names in the table are plain ASCII, so fromLatin1 converts them exactly, the
        // colon in "e:a" included.
        EXPECT_EQ(root->firstText(QString::fromLatin1(entry.element)), entry.firstText);
    }

    // Text split by a child is joined; the child keeps its own.
    const std::shared_ptr<const EC2XMLNode> split = EC2XMLNode::parse("<r>a<c>inner</c>b</r>");
    ASSERT_TRUE(split);
    // The pieces before and after <c> are appended to one string, so `text` does not tell where
    // the child stood.
    EXPECT_EQ(split->text, QStringLiteral("ab"));
    EXPECT_EQ(split->child(u"c")->text, QStringLiteral("inner"));
    // Whitespace is kept as it came.
    EXPECT_EQ(EC2XMLNode::parse("<r> x\n</r>")->text, QStringLiteral(" x\n"));
}

TEST(EC2XMLNode, AnEmptyRootIsATree)
{
    // The second body also has an XML declaration and a line break after the root. Neither may
    // turn into text or count as a second root.
    for (const char* body : {"<Response/>", "<?xml version=\"1.0\"?>\n<Response></Response>\n"}) {
        const std::shared_ptr<const EC2XMLNode> root = EC2XMLNode::parse(body);
        ASSERT_TRUE(root) << body;
        EXPECT_EQ(root->name, QStringLiteral("Response"));
        EXPECT_TRUE(root->children.empty());
        EXPECT_TRUE(root->text.isEmpty());
    }
}

// A refused body gives a null pointer, never the part that was read before the error.
// "<r>unclosed" therefore yields nothing, although its root had already been opened.
TEST(EC2XMLNode, BodiesThatGiveNoTree)
{
    // Each level multiplies by ten: lol1 is 10 copies of "lol", lol2 is 100 and lol3 is 1,000, or
    // 3,000 characters once expanded.
    const QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
                              "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
                              "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
                              "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
                              "]>\n<lolz>&lol3;</lolz>";
    // Were the entity resolved, the content of a local file would become the text of <r>.
    const QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<r>&x;</r>";
    // Declares no entity at all, so the doctype alone must be enough for a refusal; "<r>v</r>" by
    // itself would be read.
    const QByteArray justADoctype = "<!DOCTYPE r><r>v</r>";
    // Over the cap, although well-formed.
    QByteArray large = "<r>" + QByteArray(2 * 1024 * 1024, 'x') + "</r>";
    // The tags take 3 + 4 = 7 bytes, so this filler brings the body to exactly kMaxBodyBytes. The
    // cap is thus checked as inclusive.
    const QByteArray justUnderCap = "<r>" + QByteArray(EC2XMLNode::kMaxBodyBytes - 7, 'x') + "</r>";
    ASSERT_EQ(justUnderCap.size(), EC2XMLNode::kMaxBodyBytes);

    const QByteArray bodies[] = {
        "",
        "not xml at all",
        "{\"error\": \"json\"}",
        "<r><a></r>",
        "<r>unclosed",
        "<r/><second/>",
        "<r>&undefined;</r>",
        "<r>\xff\xfe</r>",
        laughs,
        external,
        justADoctype,
        large,
    };
    // The failure text shows just the first 80 bytes, because one of these bodies is over 2 MiB.
    for (const QByteArray& body : bodies)
        EXPECT_FALSE(EC2XMLNode::parse(body)) << body.left(80).toStdString();
    // Same shape as `large`, so what gets `large` refused is its size and not its content.
    EXPECT_TRUE(EC2XMLNode::parse(justUnderCap));
}

// The root counts as level 1, so the loops add depth - 1 inner elements: nested(3, true) is
// <r><a><a></a></a></r>. With `closed` false the body stops after the last opening tag.
QByteArray nested(int depth, bool closed)
{
    QByteArray body = "<r>";
    for (int level = 1; level < depth; ++level)
        body += "<a>";
    if (closed) {
        for (int level = 1; level < depth; ++level)
            body += "</a>";
        body += "</r>";
    }
    return body;
}

TEST(EC2XMLNode, ARepliesDepthIsBoundedWhileItIsRead)
{
    // As deep as the bound: read whole, and searched to its innermost element.
    const QByteArray deepest = "<r>" + QByteArray("<a>").repeated(EC2XMLNode::kMaxDepth - 2) + "<groupId>sg-1</groupId>"
                               + QByteArray("</a>").repeated(EC2XMLNode::kMaxDepth - 2) + "</r>";
    // The levels add up to the bound: 1 for <r>, kMaxDepth - 2 for the <a> elements and 1 for
    // <groupId>.
    const std::shared_ptr<const EC2XMLNode> root = EC2XMLNode::parse(deepest);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->firstText(u"groupId"), QStringLiteral("sg-1"));
    EXPECT_EQ(root->descendants(u"a").size(), EC2XMLNode::kMaxDepth - 2);

    // One level more, or far more, closed or not: no tree.
    for (const QByteArray& body : {nested(EC2XMLNode::kMaxDepth + 1, true), nested(150000, true), nested(150000, false)})
        EXPECT_FALSE(EC2XMLNode::parse(body)) << body.size();

    // Attributes leave no trace: a root carrying all the cap allows of them is read bare, and
    // one byte more is refused whole.
    QByteArray attributes = "<r";
    // The numbers keep the names distinct, as XML forbids repeating an attribute in one element.
    // An addition is at most 16 bytes for any int, so stopping at 32 bytes below the cap leaves
    // room for the last one and for "/>".
    for (int i = 0; attributes.size() < EC2XMLNode::kMaxBodyBytes - 32; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "/>";
    const std::shared_ptr<const EC2XMLNode> bare = EC2XMLNode::parse(attributes);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->children.empty());
    // Takes off "/>", pads with spaces and closes the tag again. Spaces are allowed there, so the
    // size is the one thing wrong with this body.
    const QByteArray over = attributes.chopped(2) + QByteArray(EC2XMLNode::kMaxBodyBytes, ' ') + "/>";
    EXPECT_FALSE(EC2XMLNode::parse(over));
}

// Built by hand, since parse() would refuse this depth. A function calling itself once per level
// would need 200,000 stack frames, and so would shared pointers left to release each other in a
// chain.
TEST(EC2XMLNode, ATreeBuiltDeeperThanAnyReplyIsSearchedAndFreedWithoutRecursion)
{
    auto root = std::make_shared<EC2XMLNode>();
    root->name = QStringLiteral("r");
    EC2XMLNode* innermost = root.get();
    for (int level = 0; level < 200000; ++level) {
        auto below = std::make_shared<EC2XMLNode>();
        below->name = QStringLiteral("a");
        // Taken before the move, which leaves `below` null. The parent then owns the node, so the
        // raw pointer stays valid as long as the root lives.
        EC2XMLNode* next = below.get();
        innermost->children.push_back(std::move(below));
        innermost = next;
    }
    // Renaming the last node makes it the sole match, so the search has to reach the very bottom.
    innermost->name = QStringLiteral("groupId");
    innermost->text = QStringLiteral(" sg-9\n");
    EXPECT_EQ(root->firstText(u"groupId"), QStringLiteral("sg-9"));
    EXPECT_EQ(root->descendants(u"groupId").size(), 1);
    EXPECT_EQ(root->firstText(u"absent"), std::nullopt);
    // Drops the last owner here, so the whole chain is freed inside the test body.
    root.reset();
}

TEST(EC2XMLNode, TheBuilderFollowsTheThreeEvents)
{
    EC2XMLNode::Builder builder;
    // With no element open there is no node to take the text. It is dropped, and the "13" checked
    // below shows that it did not turn up later.
    builder.characters(u"dropped: nothing is open");
    EXPECT_TRUE(builder.startElement(QStringLiteral("a")));
    builder.characters(u"1");
    EXPECT_TRUE(builder.startElement(QStringLiteral("b")));
    builder.characters(u"2");
    builder.endElement();
    // Closing <b> makes <a> the open element again, so this joins the "1" while "2" stays with the
    // child.
    builder.characters(u"3");
    builder.endElement();
    // One end more than there were starts: it is ignored, and the finished root stays in place.
    builder.endElement();
    ASSERT_TRUE(builder.root());
    EXPECT_EQ(builder.root()->name, QStringLiteral("a"));
    EXPECT_EQ(builder.root()->text, QStringLiteral("13"));
    ASSERT_EQ(builder.root()->children.size(), 1U);
    EXPECT_EQ(builder.root()->children.front()->text, QStringLiteral("2"));
}
