/*
 * Answers from the kept id once the centre has given one; a null answer is not kept, so the next
 * call asks again.
 */
#include "QuillmarCompanion/Runtime/Hub/PairingIdentity.h"

namespace quillmar::runtime {

DeviceID PairingIdentity::deviceID() const
{
    if (m_known)
        return *m_known;
    const std::optional<networking::CompanionIdentity> identity = m_pairing->identity();
    if (!identity)
        return {};
    m_known = identity->deviceID;
    return *m_known;
}

} // namespace quillmar::runtime
