#pragma once
// The device link's session server and its bound listening port, as the start-up sets them.

#include "QuillmarCompanion/Runtime/Ports/IListenState.h"

#include <memory>
#include <optional>

namespace quillmar::runtime {

class ISessionServer;

class ILinkServer : public IListenState {
public:
    virtual void setServer(std::shared_ptr<ISessionServer> server) = 0;
    virtual void setListeningPort(std::optional<quint16> port) = 0;
};

} // namespace quillmar::runtime
