#pragma once
// The phone's side of the local link's discovery: a browse for "_quillmar._tcp" in "local."
// whose every element is the whole list of services seen then, with the QUIC port and SPKI
// hash their TXT records announce. The stream ends when the browse fails (no daemon, the
// daemon gone); dropping or cancelling it ends the browse. Main thread.

#include "QuillmarNetworking/Transport/QuillmarService.h"

#include "QuillmarCore/Async/Stream.h"

namespace quillmar::transport::BonjourDiscovery {

using Endpoint = BonjourEndpoint;

// Never throws.
[[nodiscard]] async::Stream<QList<Endpoint>> browse();

} // namespace quillmar::transport::BonjourDiscovery
