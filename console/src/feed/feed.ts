// The activity list itself: merging news into it by id, its order and length, and the words a card
// shows for its age and its state.

import type { ActivityItem } from './items';
import { nowSeconds } from './read';

export const maxActivityItems = 80;

// Every member that a new item carries is written over the stored one, an absent (undefined) value
// included, so a later executor line without progress removes the bar an earlier one set; members
// the new item's kind does not define stay. New ids go after the existing ones, then the list is
// ordered newest first (a stable sort keeps ties in place) and cut to its length.
export function mergeItems(current: readonly ActivityItem[], incoming: readonly ActivityItem[]): ActivityItem[] {
    if (incoming.length === 0) return current as ActivityItem[];
    const byId = new Map<string, ActivityItem>();
    for (const item of current) byId.set(item.id, item);
    for (const item of incoming) {
        const old = byId.get(item.id);
        byId.set(item.id, old === undefined ? { ...item } : { ...old, ...item });
    }
    return [...byId.values()].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, maxActivityItems);
}

export function relativeTime(updatedAt: number | undefined, now: number = nowSeconds()): string {
    if (updatedAt === undefined || updatedAt === 0) return 'now';
    const n = Math.max(0, now - updatedAt);
    if (n < 60) return `${Math.floor(n)}s ago`;
    if (n < 3600) return `${Math.floor(n / 60)}m ago`;
    return `${Math.floor(n / 3600)}h ago`;
}

export type StatusClass = 'ok' | 'error' | 'warn' | 'neutral';

const statusClasses: Record<string, StatusClass> = {
    done: 'ok',
    finished: 'ok',
    succeeded: 'ok',
    online: 'ok',
    failed: 'error',
    error: 'error',
    canceled: 'error',
    running: 'warn',
    producing: 'warn',
    assembling: 'warn',
    queued: 'warn',
    started: 'warn',
};

export function statusClass(status: string): StatusClass {
    return Object.prototype.hasOwnProperty.call(statusClasses, status.toLowerCase())
        ? statusClasses[status.toLowerCase()]
        : 'neutral';
}

// The card links to its creation only once the creation has succeeded, spelled exactly so.
export function showsOpenLink(item: ActivityItem): boolean {
    return item.href !== undefined && item.href !== '' && item.status === 'succeeded';
}
