#pragma once
// The minimal tree EC2's XML replies are read into: element names, their character data and
// their children, nothing else (attributes, namespaces, comments, processing instructions and
// CDATA sections leave no trace). Names arrive as written, without namespace processing; EC2
// replies declare a default namespace, so they are bare (instanceId, groupId, item).
//
// A reply is refused whole, giving no tree, when it is larger than `kMaxBodyBytes`, nests
// elements deeper than `kMaxDepth`, is not well-formed, or carries a document type
// declaration: with no DTD there are no entity declarations, so neither an external entity nor
// an entity-expansion bomb can be read. Lookups and the tree's end walk it without recursion.
//
// A tree is built once and only read afterwards; a finished tree may be read from any thread.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quillmar::cloud {

class EC2XMLNode {
public:
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
    // EC2 replies nest a few levels; the root counts as one.
    static constexpr int kMaxDepth = 64;

    EC2XMLNode() = default;
    EC2XMLNode(const EC2XMLNode&) = delete;
    EC2XMLNode& operator=(const EC2XMLNode&) = delete;
    // Frees the subtree level by level, however deep it is.
    ~EC2XMLNode();

    QString name;
    // Every piece of character data met while this element was the innermost open one,
    // joined in order, whitespace included.
    QString text;
    std::vector<std::shared_ptr<EC2XMLNode>> children;

    // The root element, or nothing when the body is refused or starts no element.
    [[nodiscard]] static std::shared_ptr<const EC2XMLNode> parse(QByteArrayView body);

    // Depth first, this node first: the first element of that name whose text, trimmed, is
    // not empty. A matching element with blank text does not end the search.
    [[nodiscard]] std::optional<QString> firstText(QStringView elementName) const;
    // Every element of that name below this node (never this node), in document order.
    [[nodiscard]] QList<const EC2XMLNode*> descendants(QStringView elementName) const;
    [[nodiscard]] const EC2XMLNode* child(QStringView elementName) const;
    // The direct children named "item" (EC2 writes each member of a list as one).
    [[nodiscard]] QList<const EC2XMLNode*> items() const;

    // Turns the parser's three events into a tree; used for one document only.
    class Builder {
    public:
        // False, adding nothing, when the element would be deeper than `kMaxDepth`.
        [[nodiscard]] bool startElement(const QString& elementName);
        void characters(QStringView data);
        void endElement();

        [[nodiscard]] const std::shared_ptr<EC2XMLNode>& root() const { return m_root; }

    private:
        std::shared_ptr<EC2XMLNode> m_root;
        // The open elements, innermost last.
        std::vector<std::shared_ptr<EC2XMLNode>> m_stack;
    };

};

} // namespace quillmar::cloud
