#pragma once
// The start-up's step of the messaging service.

namespace quillmar::runtime {

class IStartupMessaging {
public:
    virtual ~IStartupMessaging() = default;
    virtual void createVoiceRouter() = 0;
};

} // namespace quillmar::runtime
