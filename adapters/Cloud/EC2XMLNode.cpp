#include "adapters/Cloud/EC2XMLNode.h"

#include <expat.h>

namespace quillmar::cloud {

namespace {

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
    stateOf(userData).builder.startElement(QString::fromUtf8(name));
}

void onEndElement(void* userData, const XML_Char* /*name*/)
{
    stateOf(userData).builder.endElement();
}

void onCharacters(void* userData, const XML_Char* data, int length)
{
    ParseState& state = stateOf(userData);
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

    const XML_Status status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
    if (status != XML_STATUS_OK)
        return nullptr;
    return state.builder.root();
}

std::optional<QString> EC2XMLNode::firstText(QStringView elementName) const
{
    if (name == elementName) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    for (const std::shared_ptr<EC2XMLNode>& node : children) {
        if (std::optional<QString> found = node->firstText(elementName))
            return found;
    }
    return std::nullopt;
}

QList<const EC2XMLNode*> EC2XMLNode::descendants(QStringView elementName) const
{
    QList<const EC2XMLNode*> out;
    collectDescendants(elementName, out);
    return out;
}

void EC2XMLNode::collectDescendants(QStringView elementName, QList<const EC2XMLNode*>& out) const
{
    for (const std::shared_ptr<EC2XMLNode>& node : children) {
        if (node->name == elementName)
            out.append(node.get());
        node->collectDescendants(elementName, out);
    }
}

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

void EC2XMLNode::Builder::startElement(const QString& elementName)
{
    auto node = std::make_shared<EC2XMLNode>();
    node->name = elementName;
    if (!m_stack.empty())
        m_stack.back()->children.push_back(node);
    if (!m_root)
        m_root = node;
    m_stack.push_back(std::move(node));
}

void EC2XMLNode::Builder::characters(QStringView data)
{
    if (!m_stack.empty())
        m_stack.back()->text += data;
}

void EC2XMLNode::Builder::endElement()
{
    if (!m_stack.empty())
        m_stack.pop_back();
}

} // namespace quillmar::cloud
