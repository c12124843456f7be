// Type declarations of the ingest client (index.js).

export declare const SDK_VERSION: 3;

export type RiskLevel = 'safe' | 'caution' | 'critical';
export type Verdict = 'approve' | 'reject' | 'later' | 'askWhy' | 'pauseWorker';
export type CommandVerb = 'status' | 'pause' | 'resume' | 'retry' | 'stop' | 'summarize' | 'why';

export interface RuntimeManifest {
  id: string;
  name: string;
  provider: string;
  sdkVersion: number;
  capabilities: string[];
  supportedProtocols: { id: string; version: string; transport?: string }[];
  vendor?: string;
  runtimeVersion?: string;
}

/** An event kind: one member named after the case, holding its payload. */
export type EventKind = Record<string, Record<string, unknown>>;

export interface ClientFrame {
  type: 'register' | 'event' | 'chat' | 'requestApproval' | 'detach' | 'ping' | 'authorityPinned';
  [member: string]: unknown;
}

export type ServerFrame =
  | { type: 'registered'; workerID: string; sessionToken: string; sdkVersion: number }
  | { type: 'decision'; requestID: string; verdict: Verdict; decidedAt: string; biometricsSatisfied: boolean }
  | { type: 'command'; workerID: string; command: CommandVerb }
  | { type: 'prompt'; workerID: string; text: string }
  | { type: 'error'; code: string; message: string }
  | { type: 'pong' }
  | { type: 'ack'; accepted: number }
  | {
      type: 'swapRuntime';
      workerID: string;
      runtime: string;
      env: Record<string, string>;
      workspaceFiles: Record<string, string>;
      brief: string;
      handoffNote: boolean;
    }
  | { type: 'publishWorkspace'; workerID: string; remoteURL: string; branch: string; message: string }
  | { type: string; [member: string]: unknown };

export declare class IngestError extends Error {
  /** The HTTP status; 0 when the gateway could not be reached. */
  status: number;
  /** The error frame's code, when the gateway sent one. */
  code: string;
  /** Worth trying again later. */
  retryable: boolean;
}

export declare const kinds: {
  startedTask(title: string): EventKind;
  finishedTask(
    success: boolean,
    summary?: string | null,
    extra?: { retryable?: boolean; failureKind?: string; failureResetHint?: string },
  ): EventKind;
  needsClarification(question: string): EventKind;
  paused(): EventKind;
  resumed(): EventKind;
  searching(query?: string): EventKind;
  progress(percent: number, label?: string | null): EventKind;
  error(message: string): EventKind;
  idle(): EventKind;
  unknown(label: string): EventKind;
  toolInvoked(toolUseID: string, tool: string, inputSummary?: string | null): EventKind;
  toolFinished(toolUseID: string, tool: string | null | undefined, success: boolean, outputSummary?: string | null): EventKind;
};

export declare const frames: {
  register(workerName: string, manifest: RuntimeManifest): ClientFrame;
  event(workerID: string, kind: EventKind, options?: { output?: string; timestamp?: string }): ClientFrame;
  chat(workerID: string, text: string, options?: { kind?: 'text' | 'diff'; reference?: string }): ClientFrame;
  requestApproval(
    workerID: string,
    request: { requestID: string; title: string; detail: string; risk?: RiskLevel; expiresInSeconds?: number },
  ): ClientFrame;
  detach(workerID: string): ClientFrame;
  ping(): ClientFrame;
  authorityPinned(workerID: string, tenure: string): ClientFrame;
};

export declare function manifest(options?: {
  id?: string;
  name?: string;
  provider?: string;
  vendor?: string;
  runtimeVersion?: string;
  capabilities?: string[];
  protocols?: { id: string; version: string; transport?: string }[];
}): RuntimeManifest;

/** A server frame from its JSON text; null when it is no JSON object with a text "type". */
export declare function decodeServerFrame(text: string): ServerFrame | null;

export interface IngestClientOptions {
  /** The gateway's base URL. */
  url: string;
  /** The worker's ingest token; sent only as the bearer credential. */
  token: string;
  workerName: string;
  manifest?: RuntimeManifest;
  transport?: 'stream' | 'ws';
  log?: (line: string) => void;
}

export declare class IngestClient {
  constructor(options: IngestClientOptions);
  workerID: string | null;
  ended: boolean;
  onSessionEnded: (why: string) => void;
  onStreamChange: (open: boolean) => void;
  register(): Promise<{ workerID: string; sessionToken: string; sdkVersion: number }>;
  send(frame: ClientFrame | ClientFrame[]): Promise<number>;
  listen(onFrame: (frame: ServerFrame) => void): void;
  detach(): Promise<void>;
  close(): void;
  capability(capabilityURL: string, body: unknown): Promise<unknown>;
}

/** The identity of QUILLMAR_RELAY_IDENTITY, its keys as 32-byte buffers. */
export interface RelayIdentity {
  channel: string;
  workerAgreementKey: Buffer;
  macAgreementKey: Buffer;
  pairingToken: string;
  workerSigningKey: Buffer;
  macSigningKey: Buffer;
  rootSigningKey: Buffer | null;
  breakGlassKey: Buffer | null;
}

export declare class RelayIdentityError extends Error {}

/** Throws `RelayIdentityError` for any blob that is not exactly a relay identity. */
export declare function readRelayIdentity(blob: string | undefined): RelayIdentity;

export interface RelayWorkerClientOptions {
  /** QUILLMAR_RELAY_URL: wss, or plain ws to a loopback address. */
  relayURL: string;
  identity: RelayIdentity;
  workerName: string;
  manifest?: RuntimeManifest;
  log?: (line: string) => void;
}

export declare class RelayWorkerClient {
  constructor(options: RelayWorkerClientOptions);
  /** The channel's address; null when the relay URL is not one a worker may open. */
  readonly url: URL | null;
  readonly transport: 'relay';
  workerID: string | null;
  ended: boolean;
  onSessionEnded: (why: string) => void;
  onStreamChange: (open: boolean) => void;
  register(): Promise<{ workerID: string; sessionToken: string | null; sdkVersion: number }>;
  send(frame: ClientFrame | ClientFrame[]): Promise<number>;
  listen(onFrame: (frame: ServerFrame) => void): void;
  detach(): Promise<void>;
  close(): void;
  /** Always rejects: host capabilities are the ingest gateway's. */
  capability(capabilityURL: string, body: unknown): Promise<never>;
  /** The keys an authority grant is checked against (raw 32 bytes; the root's may be null). */
  authorityPins(): { holderSigningKey: Uint8Array; rootSigningKey: Uint8Array | null };
  /** The switch to another holder's raw X25519 and Ed25519 public keys, made when called. */
  prepareRepin(agreementKey: Uint8Array, signingKey: Uint8Array): () => void;
}
