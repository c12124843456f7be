/*
 * Keeps the message set as a macro list that a caller turns into code by handing over the name of
 * its own macro, which is then called once per row, in row order. The first four arguments are
 * fixed and any members follow as parenthesised groups, which the caller can pass on to the
 * for-each helper below to have a second macro called for each group. Everything here is
 * preprocessor text, so a type or flag named in a row has to be declared only where the caller's
 * macro really emits it. PayloadFwd.h, for instance, emits just the first argument and needs none
 * of the member types.
 */
#pragma once
// The one table of the phone link's message set. Each row declares a case once: its type
// name, its wire name, its position in the declared order, its flags, and its members as
// (R|O, key, type) with R required and O optional. Payload.h builds the case records, and
// Payload.cpp the coding, equality, hashing and names, from these rows; nothing else lists
// the cases.
//
// Positions are those of the declared order, from `event` at 0 to `unsupported` at 111. The
// automation definitions carried by `createAutomation` (76), `updateAutomation` (77) and
// `automations` (82) are not part of this build yet: their rows are absent and their
// positions stay reserved, so a peer's message of those kinds reads leniently as
// `unsupported`.
//
// Flags: kNamed (logs show the wire name; every other case shows "other"), kSecret (carries
// keys, tokens or credentials), kTargeted (sent only to one named device, never broadcast).

#define QUILLMAR_PAYLOAD_CASES(CASE)                                                                                        \
    CASE(Event, event, 0, kNamed, (R, _0, WorkerEvent))                                                                     \
    CASE(Snapshot, snapshot, 1, kNamed, (R, _0, RegistrySnapshot))                                                          \
    CASE(ApprovalRequest, approvalRequest, 2, kNamed, (R, _0, ApprovalRequest))                                             \
    CASE(VoiceReply, voiceReply, 3, kNamed, (R, _0, VoiceReply))                                                            \
    CASE(ChatMessage, chatMessage, 4, kNamed, (R, _0, ChatMessage))                                                         \
    CASE(TerminalOutput, terminalOutput, 5, kNamed, (R, _0, TerminalChunk))                                                 \
    CASE(TerminalSignal, terminalSignal, 6, kNamed, (R, _0, TerminalSignal))                                                \
    CASE(TlsIdentity, tlsIdentity, 7, kNamed, (R, spkiHash, QByteArray), (O, quicPort, quint16))                            \
    CASE(Command, command, 8, kPlain, (R, _0, WorkerCommand))                                                               \
    CASE(ApprovalDecision, approvalDecision, 9, kPlain, (R, _0, ApprovalDecision))                                          \
    CASE(VoiceRequest, voiceRequest, 10, kPlain, (R, _0, VoiceRequest))                                                     \
    CASE(SpawnWorker, spawnWorker, 11, kNamed | kSecret, (R, recipe, WorkerRecipe), (O, name, QString),                     \
         (O, credentials, StringMap), (R, mcpServers, QList<MCPServer>), (R, skills, QList<Skill>),                         \
         (O, solutionID, QString), (O, prompt, QString), (O, knowledgeBaseIDs, QStringList))                                \
    CASE(SpawnAttachment, spawnAttachment, 12, kPlain, (R, workerName, QString), (R, attachment, SpawnAttachment))         \
    CASE(SpawnAttachmentBegin, spawnAttachmentBegin, 13, kPlain, (R, workerName, QString), (R, transferID, QUuid),         \
         (R, name, QString), (R, totalBytes, qint64))                                                                       \
    CASE(SpawnAttachmentChunk, spawnAttachmentChunk, 14, kPlain, (R, transferID, QUuid), (R, data, QByteArray))            \
    CASE(SpawnAttachmentEnd, spawnAttachmentEnd, 15, kPlain, (R, transferID, QUuid), (R, cancelled, bool))                 \
    CASE(SpawnRemoteWorker, spawnRemoteWorker, 16, kNamed | kSecret, (R, server, RemoteServerConfig),                      \
         (R, recipe, WorkerRecipe), (O, name, QString), (O, credentials, StringMap), (R, mcpServers, QList<MCPServer>),     \
         (R, skills, QList<Skill>))                                                                                         \
    CASE(CreateCloudServer, createCloudServer, 17, kNamed | kSecret, (R, request, CloudServerRequest),                     \
         (R, recipe, WorkerRecipe), (O, name, QString), (O, credentials, StringMap), (R, mcpServers, QList<MCPServer>),     \
         (R, skills, QList<Skill>))                                                                                         \
    CASE(SpawnWorkerHere, spawnWorkerHere, 18, kPlain, (R, name, QString), (R, image, QString),                            \
         (R, environment, StringMap))                                                                                       \
    CASE(SupervisorIntroductionMessage, supervisorIntroduction, 19, kSecret,                                                \
         (R, introduction, SupervisorIntroduction))                                                                         \
    CASE(PinPeer, pinPeer, 20, kSecret, (R, deviceID, QUuid), (R, machineID, QUuid), (R, name, QString),                    \
         (R, signingKey, QByteArray), (R, agreementKey, QByteArray), (R, endorsement, QByteArray))                          \
    CASE(SpawnLocalWorker, spawnLocalWorker, 21, kNamed | kSecret, (R, runtime, QString), (O, backend, QString),            \
         (O, name, QString), (O, role, QString), (O, credentials, StringMap), (O, path, QString), (R, terminal, bool),      \
         (O, gitURL, QString), (R, mcpServers, QList<MCPServer>), (R, skills, QList<Skill>))                                \
    CASE(SyncRequest, syncRequest, 22, kPlain, (R, lastOrdinal, quint64))                                                   \
    CASE(ScreenshotRequest, screenshotRequest, 23, kPlain, (R, reference, QString))                                         \
    CASE(ScreenshotDataMessage, screenshotData, 24, kNamed, (R, _0, ScreenshotData))                                        \
    CASE(KnowledgeRequest, knowledgeRequest, 25, kPlain, (R, workerID, WorkerID))                                           \
    CASE(SolutionKnowledgeRequest, solutionKnowledgeRequest, 26, kPlain, (R, solutionID, QString))                          \
    CASE(KnowledgeSnapshotMessage, knowledgeSnapshot, 27, kNamed, (R, _0, KnowledgeSnapshot))                               \
    CASE(CredentialAvailabilityRequest, credentialAvailabilityRequest, 28, kPlain)                                          \
    CASE(CredentialAvailability, credentialAvailability, 29, kPlain, (R, envVars, QStringList))                             \
    CASE(SetVisionPin, setVisionPin, 30, kPlain, (O, _0, RoutePick))                                                        \
    CASE(VisionPinRequest, visionPinRequest, 31, kPlain)                                                                    \
    CASE(VisionPin, visionPin, 32, kPlain, (O, _0, RoutePick))                                                              \
    CASE(KnowledgeStoreRequest, knowledgeStoreRequest, 33, kPlain)                                                          \
    CASE(KnowledgeStore, knowledgeStore, 34, kNamed, (R, stores, QList<KnowledgeStoreSummary>))                             \
    CASE(RuntimeStatusRequest, runtimeStatusRequest, 35, kPlain)                                                            \
    CASE(ContainerCleanupRequest, containerCleanupRequest, 36, kPlain)                                                      \
    CASE(RuntimeStatus, runtimeStatus, 37, kPlain, (R, _0, MacRuntimeStatus))                                               \
    CASE(TerminalInputMessage, terminalInput, 38, kPlain, (R, _0, TerminalInput))                                           \
    CASE(TerminalResize, terminalResize, 39, kPlain, (R, workerID, WorkerID), (R, sessionID, QString), (R, cols, qint64),   \
         (R, rows, qint64))                                                                                                 \
    CASE(TerminalAttach, terminalAttach, 40, kPlain, (R, workerID, WorkerID), (R, sessionID, QString))                      \
    CASE(TerminalOpen, terminalOpen, 41, kPlain, (R, workerID, WorkerID), (R, sessionID, QString), (O, command, QString))   \
    CASE(TerminalClose, terminalClose, 42, kPlain, (R, workerID, WorkerID), (R, sessionID, QString))                        \
    CASE(TerminalSessions, terminalSessions, 43, kPlain, (R, workerID, WorkerID), (R, sessions, QList<TerminalSession>))    \
    CASE(TerminalFileBeginMessage, terminalFileBegin, 44, kPlain, (R, _0, TerminalFileBegin))                               \
    CASE(TerminalFileChunk, terminalFileChunk, 45, kPlain, (R, workerID, WorkerID), (R, transferID, QUuid),                 \
         (R, data, QByteArray))                                                                                             \
    CASE(TerminalFileEnd, terminalFileEnd, 46, kPlain, (R, workerID, WorkerID), (R, transferID, QUuid),                     \
         (R, cancelled, bool))                                                                                              \
    CASE(DeleteWorker, deleteWorker, 47, kPlain, (R, workerID, WorkerID))                                                   \
    CASE(FinishWorker, finishWorker, 48, kPlain, (R, workerID, WorkerID), (R, commit, bool))                                \
    CASE(TerminalTreeRequest, terminalTreeRequest, 49, kPlain, (R, workerID, WorkerID), (R, path, QString))                 \
    CASE(TerminalTree, terminalTree, 50, kPlain, (R, workerID, WorkerID), (R, path, QString),                               \
         (R, entries, QList<TerminalTreeEntry>))                                                                            \
    CASE(PreviewRequestMessage, previewRequest, 51, kPlain, (R, _0, PreviewRequest))                                        \
    CASE(PreviewResponseHead, previewResponseHead, 52, kPlain, (R, requestID, QUuid), (R, status, qint64),                  \
         (R, headers, StringMap))                                                                                           \
    CASE(PreviewResponseChunk, previewResponseChunk, 53, kPlain, (R, requestID, QUuid), (R, seq, quint64),                  \
         (R, data, QByteArray))                                                                                             \
    CASE(PreviewResponseEnd, previewResponseEnd, 54, kPlain, (R, requestID, QUuid), (O, error, QString))                    \
    CASE(DocumentPageRequest, documentPageRequest, 55, kPlain, (R, requestID, QUuid), (R, workerID, WorkerID),              \
         (R, file, QString), (R, page, qint64))                                                                             \
    CASE(DocumentPageResponseHead, documentPageResponseHead, 56, kPlain, (R, requestID, QUuid), (R, status, QString),       \
         (R, pixelWidth, qint64), (R, pixelHeight, qint64), (O, error, QString))                                            \
    CASE(DocumentPageResponseChunk, documentPageResponseChunk, 57, kPlain, (R, requestID, QUuid), (R, seq, quint64),        \
         (R, data, QByteArray))                                                                                             \
    CASE(DocumentPageResponseEnd, documentPageResponseEnd, 58, kPlain, (R, requestID, QUuid), (O, error, QString))          \
    CASE(OutboxFileRequest, outboxFileRequest, 59, kPlain, (R, requestID, QUuid), (R, workerID, WorkerID),                  \
         (R, filename, QString))                                                                                            \
    CASE(SessionFileRequest, sessionFileRequest, 60, kPlain, (R, requestID, QUuid), (R, sessionID, WorkSessionID),          \
         (R, filename, QString))                                                                                            \
    CASE(OutboxFileResponseHead, outboxFileResponseHead, 61, kPlain, (R, requestID, QUuid), (R, status, QString),           \
         (R, byteSize, qint64), (O, error, QString))                                                                        \
    CASE(OutboxFileChunk, outboxFileChunk, 62, kPlain, (R, requestID, QUuid), (R, seq, quint64), (R, data, QByteArray))     \
    CASE(OutboxFileResponseEnd, outboxFileResponseEnd, 63, kPlain, (R, requestID, QUuid), (O, error, QString))              \
    CASE(PreviewSocketOpen, previewSocketOpen, 64, kPlain, (R, socketID, QUuid), (R, workerID, WorkerID),                   \
         (R, path, QString), (R, headers, StringMap))                                                                       \
    CASE(PreviewSocketData, previewSocketData, 65, kPlain, (R, socketID, QUuid), (R, isText, bool), (R, data, QByteArray))  \
    CASE(PreviewSocketClose, previewSocketClose, 66, kPlain, (R, socketID, QUuid), (O, code, qint64), (O, reason, QString)) \
    CASE(TossbinCatalog, tossbinCatalog, 67, kPlain, (R, items, QList<TossbinItem>), (R, fromMac, bool))                    \
    CASE(TossbinFileBeginMessage, tossbinFileBegin, 68, kPlain, (R, _0, TossbinFileBegin))                                  \
    CASE(TossbinFileChunk, tossbinFileChunk, 69, kPlain, (R, transferID, QUuid), (R, data, QByteArray))                     \
    CASE(TossbinFileEnd, tossbinFileEnd, 70, kPlain, (R, transferID, QUuid), (R, cancelled, bool))                          \
    CASE(TossbinReceived, tossbinReceived, 71, kPlain, (R, itemID, QUuid))                                                  \
    CASE(TossbinCatalogRequest, tossbinCatalogRequest, 72, kPlain)                                                          \
    CASE(TossbinPull, tossbinPull, 73, kPlain, (R, itemID, QUuid))                                                          \
    CASE(TossbinUseInWorker, tossbinUseInWorker, 74, kPlain, (R, itemID, QUuid), (R, workerID, WorkerID))                   \
    CASE(TossbinP2POffer, tossbinP2POffer, 75, kPlain, (R, transferID, QUuid), (R, itemID, QUuid), (R, name, QString),      \
         (R, size, qint64))                                                                                                 \
    CASE(SetAutomationEnabled, setAutomationEnabled, 78, kPlain, (R, id, QString), (R, enabled, bool))                      \
    CASE(DeleteAutomation, deleteAutomation, 79, kPlain, (R, id, QString))                                                  \
    CASE(RunAutomationNow, runAutomationNow, 80, kPlain, (R, id, QString))                                                  \
    CASE(AutomationHistoryRequest, automationHistoryRequest, 81, kPlain, (O, automationID, QString))                        \
    CASE(AutomationHistory, automationHistory, 83, kPlain, (O, automationID, QString),                                      \
         (R, records, QList<ExecutionRecord>))                                                                              \
    CASE(AutomationRunUpdate, automationRunUpdate, 84, kPlain, (R, _0, ExecutionRecord))                                    \
    CASE(TaskRunHistoryRequest, taskRunHistoryRequest, 85, kPlain, (R, taskID, WorkTaskID), (O, before, Date),              \
         (O, beforeID, WorkTaskID), (R, limit, qint64))                                                                     \
    CASE(TaskRunHistory, taskRunHistory, 86, kPlain, (R, taskID, WorkTaskID), (R, runs, QList<WorkTask>),                   \
         (R, hasMore, bool))                                                                                                \
    CASE(SessionJournalRequest, sessionJournalRequest, 87, kNamed | kTargeted, (R, sessionID, WorkSessionID),               \
         (O, afterTenure, QUuid), (R, afterOrdinal, quint64), (R, limit, qint64))                                           \
    CASE(SessionJournal, sessionJournal, 88, kNamed | kTargeted, (R, sessionID, WorkSessionID),                             \
         (R, entries, QList<SessionJournalEntry>), (R, hasMore, bool), (R, gap, qint64))                                    \
    CASE(SessionSearchRequest, sessionSearchRequest, 89, kNamed | kTargeted, (R, query, QString), (R, limit, qint64))       \
    CASE(SessionSearch, sessionSearch, 90, kNamed | kTargeted, (R, query, QString), (R, hits, QList<SessionSearchHit>))     \
    CASE(PluginInstallRequestMessage, pluginInstallRequest, 91, kPlain, (R, requestID, QUuid),                              \
         (R, request, PluginInstallRequest))                                                                                \
    CASE(PluginInstallItem, pluginInstallItem, 92, kPlain, (R, requestID, QUuid), (R, item, PluginItem))                    \
    CASE(PluginInstallEndMessage, pluginInstallEnd, 93, kPlain, (R, requestID, QUuid), (R, end, PluginInstallEnd))          \
    CASE(SessionCommandMessage, sessionCommand, 94, kNamed, (R, _0, SessionCommand))                                        \
    CASE(AutomationEventMessage, automationEvent, 95, kPlain, (R, _0, AutomationEvent))                                     \
    CASE(CaptureMediaBeginMessage, captureMediaBegin, 96, kPlain, (R, _0, CaptureMediaBegin))                               \
    CASE(CaptureMediaChunk, captureMediaChunk, 97, kPlain, (R, transferID, QUuid), (R, data, QByteArray))                   \
    CASE(CaptureMediaEnd, captureMediaEnd, 98, kPlain, (R, transferID, QUuid), (R, cancelled, bool))                        \
    CASE(CaptureSessionStartMessage, captureSessionStart, 99, kPlain, (R, _0, CaptureSessionStart))                         \
    CASE(CaptureFrameMessage, captureFrame, 100, kPlain, (R, _0, CaptureFrame))                                             \
    CASE(CaptureGuidanceMessage, captureGuidance, 101, kPlain, (R, _0, CaptureGuidance))                                    \
    CASE(CaptureIngestMessage, captureIngest, 102, kPlain, (R, _0, CaptureIngest))                                          \
    CASE(CaptureSessionEnd, captureSessionEnd, 103, kPlain, (R, sessionID, QUuid), (O, reason, QString))                    \
    CASE(BrowserCaptureMessage, browserCapture, 104, kPlain, (R, _0, BrowserCapture))                                       \
    CASE(InstallEvalResultMessage, installEvalResult, 105, kPlain, (R, _0, InstallEvalResult))                              \
    CASE(RunAction, runAction, 106, kSecret, (R, request, RunActionRequest))                                                \
    CASE(RunActionResultMessage, runActionResult, 107, kPlain, (R, result, RunActionResult))                                \
    CASE(Pairing, pairing, 108, kPlain, (R, _0, PairingMessage))                                                            \
    CASE(Ack, ack, 109, kPlain, (R, _0, QUuid))                                                                             \
    CASE(Sealed, sealed, 110, kPlain, (R, ciphertext, QByteArray))                                                          \
    CASE(Unsupported, unsupported, 111, kPlain, (R, caseName, UnsupportedCaseName))

// Applies `macro` to each of the arguments, for the member lists of the rows (up to 16).
#define QUILLMAR_PAYLOAD_PARENS ()
// Supplies the repeated scans that drive the for-each recursion, since each scan can unfold only
// one more member. Four nested calls of the next layer, each making two of the layer below, which
// again makes two, give 4 x 2 x 2 = 16 calls of the innermost macro, and the outer layers add
// rescans of their own. The longest row, SpawnLocalWorker, has 10 members and so fits. A list too
// long for the scans would leave an unexpanded AGAIN call in the output instead of dropping
// members quietly, so raise the nesting here before raising the stated limit.
#define QUILLMAR_PAYLOAD_EXPAND(...) \
    QUILLMAR_PAYLOAD_EXPAND3(QUILLMAR_PAYLOAD_EXPAND3(QUILLMAR_PAYLOAD_EXPAND3(QUILLMAR_PAYLOAD_EXPAND3(__VA_ARGS__))))
// Doubles the layer below, so one call here leads to four calls of the innermost macro. Nesting a
// macro in its own argument works because an argument is fully expanded before it is substituted,
// at which point the outer call has not yet begun to replace its body. The layers still need
// different names: a macro whose own name turns up while its body is being rescanned is not
// expanded again, so a layer defined in terms of itself would stop after one round.
#define QUILLMAR_PAYLOAD_EXPAND3(...) QUILLMAR_PAYLOAD_EXPAND2(QUILLMAR_PAYLOAD_EXPAND2(__VA_ARGS__))
// Feeds the result of one scan into another. With members b, c and d still to do, the pending text
// is AGAIN () (macro, b, c, d); one scan turns it into the call for b followed by AGAIN () (macro,
// c, d), and the next does the same for c. Removing either of the nested calls halves the number
// of innermost calls for the whole tower, from 16 to 8, which is below the 10 members of the
// longest row and the 16 promised above.
#define QUILLMAR_PAYLOAD_EXPAND2(...) QUILLMAR_PAYLOAD_EXPAND1(QUILLMAR_PAYLOAD_EXPAND1(__VA_ARGS__))
// Returns its arguments as they are; what counts is that the preprocessor scans the result again
// after substituting it, and that is when a postponed call gets expanded. It is variadic because
// the text passing through can hold commas outside parentheses, for example when a member macro
// emits a list of parameters, and these must come out unchanged. Once no postponed call is left,
// the remaining scans find nothing more to unfold, so a short list costs only preprocessing time.
#define QUILLMAR_PAYLOAD_EXPAND1(...) __VA_ARGS__
// Takes the name of a macro and the member groups, and emits one call for each group in the order
// given. Without members, as in the CredentialAvailabilityRequest row, __VA_OPT__ drops the whole
// body and nothing is emitted. No separator is put between the results, so the macro has to supply
// its own semicolons or commas. It must not use this for-each itself: the name is still being
// expanded at that point and would be left in the output as plain text. __VA_OPT__ needs C++20 or
// a compiler that offers it as an extension.
#define QUILLMAR_PAYLOAD_FOR_EACH(macro, ...) \
    __VA_OPT__(QUILLMAR_PAYLOAD_EXPAND(QUILLMAR_PAYLOAD_FOR_EACH_STEP(macro, __VA_ARGS__)))
// Handles the first group and postpones the rest. A group keeps its parentheses, so writing the
// macro name in front of it forms a complete call: (R, spkiHash, QByteArray) becomes macro (R,
// spkiHash, QByteArray). For the TlsIdentity row that is followed by AGAIN () (macro, (O,
// quicPort, quint16)), which waits for the next scan. With the last group the variadic part is
// empty, __VA_OPT__ removes the tail and the recursion ends. A type containing a bare comma, such
// as a map with two template arguments, would reach the macro as an extra argument, so it needs an
// alias.
#define QUILLMAR_PAYLOAD_FOR_EACH_STEP(macro, first, ...) \
    macro first __VA_OPT__(QUILLMAR_PAYLOAD_FOR_EACH_AGAIN QUILLMAR_PAYLOAD_PARENS(macro, __VA_ARGS__))
// Yields the name of the step macro without calling it, which lets the step continue without
// naming itself in its own body, where the preprocessor would block it for good. In the step, this
// name is followed by the PARENS macro and not by a real parenthesis, so the current scan does not
// see a call and passes over it. PARENS then becomes (), and the next scan finds a proper call,
// gets the step's name back and joins it to the waiting argument list. Writing () directly in the
// step would expand too early and stop after the first member.
#define QUILLMAR_PAYLOAD_FOR_EACH_AGAIN() QUILLMAR_PAYLOAD_FOR_EACH_STEP
