import { useEffect } from 'react';

import type { EventHandler, HostBridge } from '../bridge';
import { useLatest } from './useLatest';

// The events that the host pushes, in the order the page starts listening to them.
export const hostEvents = [
    'node:status',
    'node:vistrel-status',
    'node:vistrel-runtime',
    'node:job',
    'node:activity',
    'node:activity-snapshot',
    'node:log',
    'node:gate',
] as const;

export type HostEvent = (typeof hostEvents)[number];
export type HostEventHandlers = Record<HostEvent, EventHandler>;

// Listens to every host event from mount until the page goes away. Each payload, with the time of
// its emission, goes to the handler of the latest render, so the handlers need not keep their
// identity.
export function useHostEvents(bridge: HostBridge, handlers: HostEventHandlers) {
    const latest = useLatest(handlers);
    useEffect(() => {
        const stops = hostEvents.map((name) =>
            bridge.listen(name, (payload, emittedAt) => latest.current[name](payload, emittedAt)),
        );
        return () => stops.forEach((stop) => stop());
    }, [bridge, latest]);
}
