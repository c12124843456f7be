/*
 * Turns the flags into one health value by testing them in priority order.
 */
#include "adapters/Framework/AdapterHealth.h"

namespace quillmar::adapters {

RuntimeHealth adapterHealth(const HealthFlags& flags)
{
    if (!flags.attached)
        return RuntimeHealth::unknown;
    if (flags.alive) {
        // An empty `ready` does not equal false, so adapters without a handshake fall through.
        if (flags.ready == false)
            return RuntimeHealth::idle;
        return flags.midTask ? RuntimeHealth::busy : RuntimeHealth::healthy;
    }
    return flags.crashed ? RuntimeHealth::crashed : RuntimeHealth::offline;
}

} // namespace quillmar::adapters
