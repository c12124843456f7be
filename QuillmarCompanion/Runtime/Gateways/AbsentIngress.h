#pragma once
// The stand-ins of the ingest gateway's owners this build does not have yet: no ingest
// gateway and no egress proxy are made (the start-up says so in one log line each), no speech
// engine is tried, and worker adoption has nothing to start.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

namespace quillmar::runtime {

class AbsentIngestGateways final : public IIngestGateways {
public:
    bool available() const override { return false; }
    std::shared_ptr<IIngestGateway> create(const QString& token, std::chrono::seconds approvalDeadline) override;
};

class AbsentEgressProxies final : public IEgressProxies {
public:
    std::shared_ptr<IEgressProxy> create() override { return nullptr; }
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
