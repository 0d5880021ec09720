// The page's only way to the machine: the host bridge that the window injects as
// `window.nodeHost` before any page script runs.

export type Unlisten = () => void;

export interface HostBridge {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(name: string, handler: (payload: unknown) => void): Unlisten;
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
