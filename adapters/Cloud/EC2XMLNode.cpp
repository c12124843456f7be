/*
 * Builds an element tree from an XML body with Expat and answers lookups on it. One XML_Parse call
 * drives the callbacks, which share a ParseState through Expat's user data pointer and pass their
 * events to the Builder, whose stack of open elements decides where each new element and piece of
 * text goes. The root is handed out only when the whole parse succeeded. Node pointers returned by
 * the lookups are borrowed from the tree, so the caller must keep the root alive while using them.
 */
#include "adapters/Cloud/EC2XMLNode.h"

#include <expat.h>

namespace quillmar::cloud {

namespace {

// Lives on the stack of `EC2XMLNode::parse`, which outlasts every callback because they run only
// inside XML_Parse. `parser` is borrowed, for stopping the parse from a callback.
struct ParseState {
    XML_Parser parser = nullptr;
    EC2XMLNode::Builder builder;
    // CDATA sections are not character data of the tree.
    bool inCDATA = false;
};

ParseState& stateOf(void* userData)
{
    return *static_cast<ParseState*>(userData);
}

void onStartElement(void* userData, const XML_Char* name, const XML_Char** /*attributes*/)
{
    ParseState& state = stateOf(userData);
    // A callback can't return a failure, so it stops the parser for good, which makes XML_Parse
    // report an error. Expat may still deliver the end of an empty element after that; the extra
    // pop does no harm, as the tree is then discarded.
    if (!state.builder.startElement(QString::fromUtf8(name)))
        XML_StopParser(state.parser, XML_FALSE);
}

void onEndElement(void* userData, const XML_Char* /*name*/)
{
    stateOf(userData).builder.endElement();
}

void onCharacters(void* userData, const XML_Char* data, int length)
{
    ParseState& state = stateOf(userData);
    // Expat may split one run of text over several calls, and `data` has no terminating zero,
    // hence the explicit length here and the appending in the Builder.
    if (!state.inCDATA)
        state.builder.characters(QString::fromUtf8(data, length));
}

void onStartCDATA(void* userData)
{
    stateOf(userData).inCDATA = true;
}

void onEndCDATA(void* userData)
{
    stateOf(userData).inCDATA = false;
}

// No reply of the service has a DTD; refusing any keeps entity declarations out entirely.
void onDoctype(void* userData, const XML_Char* /*name*/, const XML_Char* /*systemID*/,
               const XML_Char* /*publicID*/, int /*hasInternalSubset*/)
{
    XML_StopParser(stateOf(userData).parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

} // namespace

std::shared_ptr<const EC2XMLNode> EC2XMLNode::parse(QByteArrayView body)
{
    // Must come before the parse: the limit also keeps the cast of the size to int below from
    // losing anything.
    if (body.size() > kMaxBodyBytes)
        return nullptr;
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return nullptr;
    ParseState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), &onStartElement, &onEndElement);
    XML_SetCharacterDataHandler(parser.get(), &onCharacters);
    XML_SetCdataSectionHandler(parser.get(), &onStartCDATA, &onEndCDATA);
    XML_SetStartDoctypeDeclHandler(parser.get(), &onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the last piece, so a body cut off in the middle, or an empty one, is
    // an error and not a wait for more.
    const XML_Status status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
    if (status != XML_STATUS_OK)
        return nullptr;
    return state.builder.root();
}

EC2XMLNode::~EC2XMLNode()
{
    // A subtree held only here is taken apart before it goes, so no destructor runs inside
    // another one.
    std::vector<std::shared_ptr<EC2XMLNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<EC2XMLNode> node = std::move(pending.back());
        pending.pop_back();
        // A count of one means `node` here is the last owner, so its children can be moved to the
        // list and it dies childless. A node someone else still holds keeps its subtree. For a
        // chain a, b, c, ending a takes out b, moves c to the list, frees b, then c.
        if (node.use_count() == 1) {
            for (std::shared_ptr<EC2XMLNode>& below : node->children)
                pending.push_back(std::move(below));
            node->children.clear();
        }
    }
}

std::optional<QString> EC2XMLNode::firstText(QStringView elementName) const
{
    // Depth first, each node before its children, the children in order.
    std::vector<const EC2XMLNode*> pending{this};
    while (!pending.empty()) {
        const EC2XMLNode* node = pending.back();
        pending.pop_back();
        if (node->name == elementName) {
            const QString trimmed = node->text.trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
        // Pushed in reverse because the list is popped from its end: for children x and y, x comes
        // off first and its whole subtree is visited before y.
        for (auto below = node->children.crbegin(); below != node->children.crend(); ++below)
            pending.push_back(below->get());
    }
    return std::nullopt;
}

QList<const EC2XMLNode*> EC2XMLNode::descendants(QStringView elementName) const
{
    QList<const EC2XMLNode*> out;
    std::vector<const EC2XMLNode*> pending;
    // Starting from the children instead of `this` is what keeps the node itself out of the
    // result.
    for (auto below = children.crbegin(); below != children.crend(); ++below)
        pending.push_back(below->get());
    while (!pending.empty()) {
        const EC2XMLNode* node = pending.back();
        pending.pop_back();
        if (node->name == elementName)
            out.append(node);
        for (auto below = node->children.crbegin(); below != node->children.crend(); ++below)
            pending.push_back(below->get());
    }
    return out;
}

// Looks one level down only and gives the first match in document order, or null when there is
// none.
const EC2XMLNode* EC2XMLNode::child(QStringView elementName) const
{
    for (const std::shared_ptr<EC2XMLNode>& node : children) {
        if (node->name == elementName)
            return node.get();
    }
    return nullptr;
}

QList<const EC2XMLNode*> EC2XMLNode::items() const
{
    QList<const EC2XMLNode*> out;
    for (const std::shared_ptr<EC2XMLNode>& node : children) {
        if (node->name == u"item")
            out.append(node.get());
    }
    return out;
}

bool EC2XMLNode::Builder::startElement(const QString& elementName)
{
    // The stack size is the number of open ancestors: the root enters at 0, an element on level 64
    // at 63, and one on level 65 finds 64 and is refused.
    if (m_stack.size() >= static_cast<std::size_t>(kMaxDepth))
        return false;
    auto node = std::make_shared<EC2XMLNode>();
    node->name = elementName;
    // The parent and the root take their references before `node` is moved onto the stack, since
    // it is empty after that.
    if (!m_stack.empty())
        m_stack.back()->children.push_back(node);
    if (!m_root)
        m_root = node;
    m_stack.push_back(std::move(node));
    return true;
}

// Text goes to the innermost open element, so <a>x<b>y</b>z</a> gives a the text "xz" and b the
// text "y".
void EC2XMLNode::Builder::characters(QStringView data)
{
    if (!m_stack.empty())
        m_stack.back()->text += data;
}

void EC2XMLNode::Builder::endElement()
{
    // Closing drops only the stack's reference; the element lives on through its parent, or
    // through `m_root` for the outermost one.
    if (!m_stack.empty())
        m_stack.pop_back();
}

} // namespace quillmar::cloud
