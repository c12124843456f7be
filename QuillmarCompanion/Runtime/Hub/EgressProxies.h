#pragma once
// The egress proxy the runtime makes at start-up and again at each sandbox switch: the
// adapters' `EgressProxy` behind the runtime's port, on the system resolver.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

namespace quillmar::runtime {

class EgressProxies final : public IEgressProxies {
public:
    std::shared_ptr<IEgressProxy> create() override;
};

} // namespace quillmar::runtime
