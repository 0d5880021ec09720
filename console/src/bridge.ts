// The page's only way to the machine: the host bridge that the window injects as
// `window.nodeHost` before any page script runs.

import type { NodePreferences } from './model';

export type Unlisten = () => void;

// Replies as the host writes them. The window hands over parsed JSON without checking it against
// these types, so the page's readers still check every value they use.
export interface AuthStatus {
    signed_in: boolean;
}

export interface DeviceAuthStart {
    device_code: string;
    user_code: string;
    verification_uri: string;
    verification_uri_complete: string | null;
    interval: number;
    expires_in: number;
}

export interface ModelDiscovery {
    installedModels: string[];
    capabilityModels: string[];
}

// A pairing as the host shows it: everything but its credential.
export interface LocalPairingView {
    id: string;
    projectId: string;
    projectTitle: string;
    status: string;
    baseUrl: string;
}

interface BaseUrl {
    baseUrl: string;
}

// Each console command of the host, one for one with the host's command table: the argument object
// it reads (`undefined`: it is called without one) and its reply. `unknown` replies are the Vistrel
// service's JSON as received.
export interface HostCommands {
    auth_status: { args: undefined; reply: AuthStatus };
    device_auth_start: { args: undefined; reply: DeviceAuthStart };
    device_auth_poll: { args: { deviceCode: string; interval: number; expiresIn: number }; reply: null };
    sign_out: { args: undefined; reply: null };
    start_node: { args: { deviceName: string; models: string[]; relayUrl?: string | null }; reply: null };
    stop_node: { args: undefined; reply: null };
    drain_node: { args: undefined; reply: null };
    resume_node: { args: undefined; reply: null };
    node_running: { args: undefined; reply: boolean };
    discover_models: { args: undefined; reply: ModelDiscovery };
    load_node_config: { args: undefined; reply: NodePreferences };
    save_node_config: { args: { config: NodePreferences }; reply: NodePreferences };
    vistrel_projects: { args: BaseUrl; reply: unknown };
    vistrel_pairings: { args: BaseUrl; reply: { local: LocalPairingView[]; remote: unknown } };
    pair_vistrel_project: {
        args: BaseUrl & { projectId: string; projectTitle: string; deviceName: string; capabilities: unknown };
        reply: LocalPairingView;
    };
    set_vistrel_pairing_status: { args: { pairingId: string; status: string }; reply: LocalPairingView };
    unpair_vistrel_project: { args: { pairingId: string }; reply: null };
    refresh_vistrel_activity: { args: BaseUrl; reply: unknown };
    vistrel_diagnostics: { args: undefined; reply: string[] };
    restart_vistrel_executor: { args: undefined; reply: null };
}

export type CommandName = keyof HostCommands;

// The arguments after the name: none, or the command's one object. Spread over a union of names.
export type CommandArguments<C extends CommandName> = C extends CommandName
    ? HostCommands[C]['args'] extends undefined
        ? []
        : [args: HostCommands[C]['args']]
    : never;

export type CommandReply<C extends CommandName> = HostCommands[C]['reply'];

// A host event's handler: the payload as the node wrote it, and beside it the time the node emitted
// the event, in milliseconds since the Unix epoch (an event may reach the page much later).
export type EventHandler = (payload: unknown, emittedAt?: unknown) => void;

export interface HostBridge {
    invoke<C extends CommandName>(cmd: C, ...args: CommandArguments<C>): Promise<CommandReply<C>>;
    listen(name: string, handler: EventHandler): Unlisten;
    openUrl(url: string): Promise<unknown>;
    autostart: {
        isEnabled(): Promise<unknown>;
        enable(): Promise<unknown>;
        disable(): Promise<unknown>;
    };
}

declare global {
    interface Window {
        nodeHost?: HostBridge;
    }
}

const missing = 'the node host is not available';

// Used when the page is opened outside the node's window: every call fails with a clear text.
const absentBridge: HostBridge = {
    invoke: () => Promise.reject(missing),
    listen: () => () => undefined,
    openUrl: () => Promise.reject(missing),
    autostart: {
        isEnabled: () => Promise.reject(missing),
        enable: () => Promise.reject(missing),
        disable: () => Promise.reject(missing),
    },
};

export function hostBridge(): HostBridge {
    return window.nodeHost ?? absentBridge;
}

// The host rejects with its message text; anything else is turned into text for display.
export function failureText(reason: unknown): string {
    if (typeof reason === 'string') return reason;
    if (reason instanceof Error) return reason.message;
    try {
        return JSON.stringify(reason) ?? String(reason);
    } catch {
        return String(reason);
    }
}

// The handler for failures that the page shows nowhere.
export function ignore(): undefined {
    return undefined;
}
