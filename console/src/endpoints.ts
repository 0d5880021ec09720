// Endpoints fixed when the node is built (the same settings give the node its own defaults).

declare const __NODE_DEFAULT_RELAY_HOST__: string;
declare const __NODE_DEFAULT_VISTREL_HOST__: string;
declare const __NODE_ACCOUNT_SERVICE_ORIGIN__: string;

export const defaultRelayUrl = `wss://${__NODE_DEFAULT_RELAY_HOST__}/agent`;
export const defaultVistrelUrl = `https://${__NODE_DEFAULT_VISTREL_HOST__}`;
export const accountServiceOrigin = __NODE_ACCOUNT_SERVICE_ORIGIN__;

// What the device panel tells the user to visit: the account site's host name and "/device".
export function deviceSiteLabel(origin: string = accountServiceOrigin): string {
    try {
        return `${new URL(origin).hostname}/device`;
    } catch {
        return `${origin}/device`;
    }
}
