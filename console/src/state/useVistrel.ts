// Vistrel as the page shows it: the supervisor's and the executor's reports, the projects and their
// pairings, and the activity feed.

import { useCallback, useEffect, useState } from 'react';

import { failureText, ignore, type HostBridge } from '../bridge';
import { mergeItems } from '../feed/feed';
import { executorLineItem, relayJobItem, summaryItems, type ActivityItem } from '../feed/items';
import { objectOf, secondsOfMillis } from '../feed/read';
import {
    effectiveDeviceName,
    initialVistrelStatus,
    readPairing,
    readPairings,
    readProjects,
    readRuntimeStatus,
    readVistrelStatus,
    type NodePreferences,
    type Pairing,
    type Project,
    type RuntimeStatus,
    type VistrelStatus,
} from '../model';
import type { WithBusy } from './useBusy';
import type { Log } from './useDiagnostics';
import { useLatest } from './useLatest';

export interface VistrelInputs {
    signedIn: boolean;
    configLoaded: boolean;
    // The committed Vistrel address; empty while there is none.
    vistrelBase: string;
    latestConfig: { readonly current: NodePreferences };
    log: Log;
    withBusy: WithBusy;
}

export function useVistrel(bridge: HostBridge, inputs: VistrelInputs) {
    const { signedIn, configLoaded, vistrelBase, latestConfig, log, withBusy } = inputs;
    const [vistrelStatus, setVistrelStatus] = useState<VistrelStatus>(initialVistrelStatus);
    const [runtime, setRuntime] = useState<RuntimeStatus | null>(null);
    const [activity, setActivity] = useState<ActivityItem[]>([]);
    const [projects, setProjects] = useState<Project[]>([]);
    const [pairings, setPairings] = useState<Pairing[]>([]);
    const [projectsError, setProjectsError] = useState('');

    // Read by event handlers and after replies: the address and the sign-in as they stand then.
    const latestBase = useLatest(vistrelBase);
    const latestSignedIn = useLatest(signedIn);

    // News from an event is dated by the time the node emitted it, news from a reply by the time
    // it arrives: an event may have waited (the window was hidden), and the order of the list
    // must not depend on that.
    const acceptActivityReply = useCallback(
        (reply: unknown, emittedAt?: unknown) => {
            const items = summaryItems(reply, { vistrelUrl: latestBase.current, now: secondsOfMillis(emittedAt) });
            setActivity((feed) => mergeItems(feed, items));
        },
        [latestBase],
    );

    const acceptJob = useCallback((payload: unknown, emittedAt?: unknown) => {
        const now = secondsOfMillis(emittedAt);
        setActivity((feed) => {
            const id = relayJobItem(payload).id;
            const previous = feed.find((item) => item.id === id);
            return mergeItems(feed, [relayJobItem(payload, { now }, previous)]);
        });
    }, []);

    const acceptActivityLine = useCallback(
        (payload: unknown, emittedAt?: unknown) => {
            const item = executorLineItem(payload, { vistrelUrl: latestBase.current, now: secondsOfMillis(emittedAt) });
            if (item !== null) setActivity((feed) => mergeItems(feed, [item]));
        },
        [latestBase],
    );

    const acceptStatus = useCallback((payload: unknown) => setVistrelStatus(readVistrelStatus(payload)), []);
    const acceptRuntime = useCallback((payload: unknown) => setRuntime(readRuntimeStatus(payload)), []);

    const refreshProjects = useCallback(async () => {
        const baseUrl = latestBase.current;
        if (!latestSignedIn.current || baseUrl === '') return;
        await withBusy('projects', async () => {
            setProjectsError('');
            try {
                const [projectsReply, pairingsReply] = await Promise.all([
                    bridge.invoke('vistrel_projects', { baseUrl }),
                    bridge.invoke('vistrel_pairings', { baseUrl }),
                ]);
                setProjects(readProjects(projectsReply));
                setPairings(readPairings(pairingsReply));
            } catch (reason) {
                setProjectsError(failureText(reason));
            }
        });
    }, [bridge, withBusy, latestBase, latestSignedIn]);

    const refreshActivity = useCallback(async () => {
        const baseUrl = latestBase.current;
        if (!latestSignedIn.current || baseUrl === '') return;
        try {
            const reply = await bridge.invoke('refresh_vistrel_activity', { baseUrl });
            if (Array.isArray(objectOf(reply).activities)) acceptActivityReply(reply);
        } catch (reason) {
            log('warn', failureText(reason));
        }
    }, [bridge, log, acceptActivityReply, latestBase, latestSignedIn]);

    useEffect(() => {
        if (signedIn && configLoaded && vistrelBase !== '') {
            void refreshProjects();
            void refreshActivity();
        }
    }, [signedIn, configLoaded, vistrelBase, refreshProjects, refreshActivity]);

    // What belongs to the account, dropped when it signs out; the activity stays.
    const forgetProjects = useCallback(() => {
        setProjects([]);
        setPairings([]);
    }, []);

    const actions = {
        refreshProjects,
        refreshActivity,
        pair: (project: Project) =>
            withBusy(`pair:${project.id}`, async () => {
                const c = latestConfig.current;
                try {
                    const reply = readPairing(
                        await bridge.invoke('pair_vistrel_project', {
                            baseUrl: latestBase.current,
                            projectId: project.id,
                            projectTitle: project.title,
                            deviceName: effectiveDeviceName(c),
                            capabilities: { installed_models: c.installedModels, models: c.models },
                        }),
                    );
                    if (reply !== null) {
                        setPairings((list) => [...list.filter((p) => p.projectId !== project.id), reply]);
                    }
                } catch (reason) {
                    setProjectsError(failureText(reason));
                }
            }),
        togglePairing: (pairing: Pairing) =>
            withBusy(`pair:${pairing.id}`, async () => {
                const status = pairing.status === 'enabled' ? 'paused' : 'enabled';
                try {
                    const reply = readPairing(
                        await bridge.invoke('set_vistrel_pairing_status', { pairingId: pairing.id, status }),
                    );
                    if (reply !== null) setPairings((list) => list.map((p) => (p.id === reply.id ? reply : p)));
                } catch {
                    // Not shown: the switch stays as it was.
                }
            }),
        unpair: (pairing: Pairing) =>
            withBusy(`pair:${pairing.id}`, async () => {
                try {
                    await bridge.invoke('unpair_vistrel_project', { pairingId: pairing.id });
                    setPairings((list) => list.filter((p) => p.id !== pairing.id));
                } catch {
                    // Not shown: the pairing stays listed.
                }
            }),
        restartExecutor: () => {
            bridge.invoke('restart_vistrel_executor').catch(ignore);
        },
    };

    return {
        state: { vistrelStatus, runtime, activity, projects, pairings, projectsError },
        acceptStatus,
        acceptRuntime,
        acceptJob,
        acceptActivityLine,
        acceptActivityReply,
        forgetProjects,
        actions,
    };
}
