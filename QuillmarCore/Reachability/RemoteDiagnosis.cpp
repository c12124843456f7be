/*
 * Turns the repair a diagnosis carries into an instruction the user can follow, and adds it to a
 * copy of that diagnosis.
 */
#include "QuillmarCore/Reachability/RemoteDiagnosis.h"

namespace quillmar::reachability {

std::optional<QString> RemoteDiagnosis::manualFix() const
{
    if (!repair)
        return std::nullopt;
    return u"Quillmar can’t change that rule for you — add " + withoutControls(repair->allow) + u" to port 22 on "
        + withoutControls(repair->groupID) + u" at your provider, then try again.";
}

RemoteDiagnosis RemoteDiagnosis::askingTheUserToFixIt() const
{
    // Only `sentence` grows; `clause` and `repair` stay as they were.
    RemoteDiagnosis asking = *this;
    if (const std::optional<QString> fix = manualFix())
        asking.sentence += u' ' + *fix;
    return asking;
}

} // namespace quillmar::reachability
