#pragma once
// Which pages of a document need on-device text recognition: a page whose own text layer
// already holds enough characters is read from that layer, the others are recognised.

#include "models/Coding/Hashing.h"

#include <QList>

namespace quillmar::policy {

class HostOCRPlan {
public:
    enum class Kind { ocrPages, skipAll, ocrAll };

    // Only these pages (zero-based, ascending) need recognition.
    [[nodiscard]] static HostOCRPlan ocrPages(QList<qsizetype> pages) { return {Kind::ocrPages, std::move(pages)}; }
    [[nodiscard]] static HostOCRPlan skipAll() { return {Kind::skipAll, {}}; }
    [[nodiscard]] static HostOCRPlan ocrAll() { return {Kind::ocrAll, {}}; }

    // From the text-layer character count of each page, in page order: the pages counting
    // fewer than `minimum` need recognition. No page at all needs none.
    [[nodiscard]] static HostOCRPlan plan(const QList<int>& counts, int minimum);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The pages of `ocrPages`; empty for the other cases.
    [[nodiscard]] const QList<qsizetype>& pages() const { return m_pages; }

    QUILLMAR_RECORD_FIELDS(HostOCRPlan, m_kind, m_pages)

private:
    HostOCRPlan(Kind kind, QList<qsizetype> pages) : m_kind(kind), m_pages(std::move(pages)) {}

    Kind m_kind;
    QList<qsizetype> m_pages;
};

} // namespace quillmar::policy
