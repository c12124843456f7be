#pragma once
// The adapter that drives one started worker's agent runtime. The runtime only holds it in
// its record of attached workers; the adapter framework supplies the implementations.

namespace quillmar::runtime {

class IAgentAdapter {
public:
    virtual ~IAgentAdapter() = default;
};

} // namespace quillmar::runtime
