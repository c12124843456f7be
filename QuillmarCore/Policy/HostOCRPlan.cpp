/*
 * Collects the pages below the minimum, then reduces none or all of them to a case without a page
 * list.
 */
#include "QuillmarCore/Policy/HostOCRPlan.h"

namespace quillmar::policy {

HostOCRPlan HostOCRPlan::plan(const QList<int>& counts, int minimum)
{
    QList<qsizetype> thin;
    for (qsizetype page = 0; page < counts.size(); ++page)
        if (counts[page] < minimum)
            thin.append(page);
    // Must precede the size comparison: an empty document has 0 thin pages of 0 and would become
    // ocrAll.
    if (thin.isEmpty())
        return skipAll();
    if (thin.size() == counts.size())
        return ocrAll();
    return ocrPages(std::move(thin));
}

} // namespace quillmar::policy
