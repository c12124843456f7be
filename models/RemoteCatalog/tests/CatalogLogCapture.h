#pragma once
// Records the catalog's log lines (level and text) while it lives, for the tests that check
// what applying a document writes. One capture at a time; tests of one executable run in
// sequence.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstring>
#include <utility>

namespace quillmar::tests {

class CatalogLogCapture {
public:
    CatalogLogCapture() : m_previous(qInstallMessageHandler(&CatalogLogCapture::record)) { lines().clear(); }
    ~CatalogLogCapture() { qInstallMessageHandler(m_previous); }
    CatalogLogCapture(const CatalogLogCapture&) = delete;
    CatalogLogCapture& operator=(const CatalogLogCapture&) = delete;

    // Every line so far, in order.
    [[nodiscard]] QList<std::pair<QtMsgType, QString>> all() const { return lines(); }
    // The texts of the lines of one level.
    [[nodiscard]] QStringList at(QtMsgType type) const
    {
        QStringList out;
        for (const auto& [lineType, text] : lines()) {
            if (lineType == type)
                out.append(text);
        }
        return out;
    }
    // All texts joined, for checking what never appears.
    [[nodiscard]] QString joined() const
    {
        QStringList out;
        for (const auto& line : lines())
            out.append(line.second);
        return out.join(u'\n');
    }

private:
    static QList<std::pair<QtMsgType, QString>>& lines()
    {
        static QList<std::pair<QtMsgType, QString>> recorded;
        return recorded;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && std::strcmp(context.category, "com.quillmar.core.catalog-mirror") == 0)
            lines().append({type, text});
    }

    QtMessageHandler m_previous;
};

} // namespace quillmar::tests
