#pragma once
// The stand-ins of the ingest gateway's owners this build does not have yet: no ingest
// gateway is made (the start-up says so in one log line), no speech engine is tried, and
// worker adoption has nothing to start. The egress proxy is real (Hub/EgressProxies.h).

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

namespace quillmar::runtime {

class AbsentIngestGateways final : public IIngestGateways {
public:
    bool available() const override { return false; }
    std::shared_ptr<IIngestGateway> create(const QString& token, std::chrono::seconds approvalDeadline) override;
};

class AbsentSpeech final : public ISpeech {
public:
    QCoro::Task<Outcome> transcribe(QString mediaPath, QString prompt, RoutePolicy policy) override;
};

class AbsentAdoption final : public IAdoption {
public:
    QCoro::Task<void> startWorkerAdoption() override;
};

} // namespace quillmar::runtime
