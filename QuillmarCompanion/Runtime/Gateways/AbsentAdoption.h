#pragma once
// The stand-in of the ingest gateway's owner this build does not have yet: worker adoption has
// nothing to start. The ingest gateway and the egress proxy are real (Hub/IngestGateways.h,
// Hub/EgressProxies.h), and so is the speech transcription (SpeechTranscription.h).

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"

namespace quillmar::runtime {

class AbsentAdoption final : public IAdoption {
public:
    QCoro::Task<void> startWorkerAdoption() override;
};

} // namespace quillmar::runtime
