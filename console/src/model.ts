// The page's own records: the preferences being edited and what the host reports about the node,
// with the readers that turn loosely typed replies into them.

import { defaultRelayUrl, defaultVistrelUrl } from './endpoints';
import { objectOf, textOf } from './feed/read';

export interface NodePreferences {
    schema: string;
    relayUrl: string;
    vistrelUrl: string;
    deviceName: string;
    models: string[];
    installedModels: string[];
    launchAtLogin: boolean;
    resumeVistrelProjects: boolean;
}

export const defaultPreferences: NodePreferences = {
    schema: 'quor.vane.node.config.v1',
    relayUrl: defaultRelayUrl,
    vistrelUrl: defaultVistrelUrl,
    deviceName: '',
    models: [],
    installedModels: [],
    launchAtLogin: false,
    resumeVistrelProjects: false,
};

function stringList(value: unknown): string[] {
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function stringOr(value: unknown, fallback: string): string {
    return typeof value === 'string' ? value : fallback;
}

// The host's `load_node_config` reply as a record; members of the wrong type take the defaults.
export function readPreferences(reply: unknown): NodePreferences {
    const o = objectOf(reply);
    return {
        schema: stringOr(o.schema, defaultPreferences.schema),
        relayUrl: stringOr(o.relayUrl, defaultPreferences.relayUrl),
        vistrelUrl: stringOr(o.vistrelUrl, defaultPreferences.vistrelUrl),
        deviceName: stringOr(o.deviceName, ''),
        models: stringList(o.models),
        installedModels: stringList(o.installedModels),
        launchAtLogin: o.launchAtLogin === true,
        resumeVistrelProjects: o.resumeVistrelProjects === true,
    };
}

export type AuthFlow =
    | { status: 'idle' }
    | { status: 'starting' }
    | { status: 'pending'; userCode: string; verifyUrl: string }
    | { status: 'failed'; message: string };

export interface NodeStatus {
    connected: boolean;
    running: boolean;
    message?: string;
}

export function readNodeStatus(payload: unknown): NodeStatus & { authRequired: boolean } {
    const o = objectOf(payload);
    return {
        connected: o.connected === true,
        running: o.running === true,
        message: typeof o.message === 'string' ? o.message : '',
        authRequired: o.authRequired === true,
    };
}

export interface VistrelStatus {
    running: boolean;
    phase: string;
    message: string;
    pairedProjects: number;
}

export const initialVistrelStatus: VistrelStatus = {
    running: false,
    phase: 'stopped',
    message: 'stopped',
    pairedProjects: 0,
};

export function readVistrelStatus(payload: unknown): VistrelStatus {
    const o = objectOf(payload);
    return {
        running: o.running === true,
        phase: stringOr(o.phase, ''),
        message: stringOr(o.message, ''),
        pairedProjects: typeof o.pairedProjects === 'number' ? o.pairedProjects : 0,
    };
}

export interface RuntimeStatus {
    version: string;
    updateWarning: string;
}

export function readRuntimeStatus(payload: unknown): RuntimeStatus {
    const o = objectOf(payload);
    return { version: stringOr(o.version, ''), updateWarning: stringOr(o.updateWarning, '') };
}

export interface Project {
    id: string;
    title: string;
    role: string;
}

export interface Pairing {
    id: string;
    projectId: string;
    status: string;
}

function listOf<T>(value: unknown, read: (entry: unknown) => T | null): T[] {
    if (!Array.isArray(value)) return [];
    return value.map(read).filter((v): v is T => v !== null);
}

function scalarText(value: unknown): string {
    return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function readProject(entry: unknown): Project | null {
    const o = objectOf(entry);
    const id = scalarText(o.id);
    if (id === '') return null;
    return { id, title: scalarText(o.title), role: scalarText(o.role) };
}

export function readPairing(entry: unknown): Pairing | null {
    const o = objectOf(entry);
    const id = scalarText(o.id);
    if (id === '') return null;
    return { id, projectId: scalarText(o.projectId), status: scalarText(o.status) };
}

export const readProjects = (reply: unknown): Project[] => listOf(objectOf(reply).projects, readProject);
export const readPairings = (reply: unknown): Pairing[] => listOf(objectOf(reply).local, readPairing);

export interface LogLine {
    level: string;
    message: string;
}

export const maxLogLines = 120;

export function appendLine<T>(lines: readonly T[], line: T, limit: number = maxLogLines): T[] {
    return [...lines, line].slice(-limit);
}

// The name the node goes by: the typed one, or the product's name when only blanks were typed.
export function effectiveDeviceName(config: NodePreferences): string {
    return config.deviceName.trim() || 'quor.vane node';
}

// Installed models whose id holds the filter text, in any case; each tagged by whether the node
// offers it to the relay.
export function filteredModels(config: NodePreferences, filter: string): { id: string; tag: 'ready' | 'local' }[] {
    const needle = filter.trim().toLowerCase();
    return config.installedModels
        .filter((id) => id.toLowerCase().includes(needle))
        .map((id) => ({ id, tag: config.models.includes(id) ? 'ready' : 'local' }));
}

// The Vistrel address must name a web origin before the page sends the user's account token to it:
// an http or https URL with a host and without embedded credentials. Its form as saved has no
// surrounding blanks and no trailing slash.
export function committableVistrelUrl(text: string): string | null {
    const trimmed = text.trim().replace(/\/+$/, '');
    let url: URL;
    try {
        url = new URL(trimmed);
    } catch {
        return null;
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
    if (url.hostname === '' || url.username !== '' || url.password !== '') return null;
    return trimmed;
}

// The host's rule for the relay address, so that the field can say what is wrong before a save
// is refused: after trimming, the scheme in front of "://" is exactly ws or wss.
export function relayUrlProblem(text: string): string | null {
    const trimmed = text.trim();
    const sep = trimmed.indexOf('://');
    const scheme = sep < 0 ? null : trimmed.slice(0, sep);
    return scheme === 'ws' || scheme === 'wss' ? null : 'Relay URL must use ws or wss';
}

export { textOf };
