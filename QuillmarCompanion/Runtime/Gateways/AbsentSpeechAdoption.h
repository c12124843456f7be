#pragma once
// The stand-ins of the ingest gateway's owners this build does not have yet: no speech engine
// is tried, and worker adoption has nothing to start. The ingest gateway and the egress proxy
// are real (Hub/IngestGateways.h, Hub/EgressProxies.h).

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

namespace quillmar::runtime {

class AbsentSpeech final : public ISpeech {
public:
    QCoro::Task<Outcome> transcribe(QString mediaPath, QString prompt, RoutePolicy policy) override;
};

class AbsentAdoption final : public IAdoption {
public:
    QCoro::Task<void> startWorkerAdoption() override;
};

} // namespace quillmar::runtime
