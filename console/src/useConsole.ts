// The console's state and every action on it, put together from one hook per concern. The page has
// no timer of its own besides the autosave delay: it changes only on start-up, on the user's
// actions and on host events.

import { useEffect, useState } from 'react';

import { ignore, type HostBridge } from './bridge';
import { readNodeStatus } from './model';
import { useBusy } from './state/useBusy';
import { useDiagnostics } from './state/useDiagnostics';
import { useHostEvents } from './state/useHostEvents';
import { useNode } from './state/useNode';
import { usePreferences } from './state/usePreferences';
import { useSignIn } from './state/useSignIn';
import { useVistrel } from './state/useVistrel';

export type Tab = 'activity' | 'projects' | 'models' | 'settings';

export function useConsole(bridge: HostBridge) {
    const [tab, setTab] = useState<Tab>('activity');
    const [modelFilter, setModelFilter] = useState('');
    const { busy, withBusy } = useBusy();
    const diagnostics = useDiagnostics(bridge);
    const { log } = diagnostics;
    const preferences = usePreferences(bridge, log, withBusy);
    const node = useNode(bridge, log, withBusy);
    // A run may have outlived the sign-in that was lost.
    const signIn = useSignIn(bridge, withBusy, node.recheckRunning);
    const vistrel = useVistrel(bridge, {
        signedIn: signIn.state.signedIn,
        configLoaded: preferences.state.configLoaded,
        vistrelBase: preferences.vistrelBase,
        latestConfig: preferences.latestConfig,
        log,
        withBusy,
    });

    useHostEvents(bridge, {
        'node:status': (payload) => {
            const status = readNodeStatus(payload);
            node.acceptStatus(status);
            signIn.acceptStatus(status);
        },
        'node:vistrel-status': vistrel.acceptStatus,
        'node:vistrel-runtime': vistrel.acceptRuntime,
        'node:job': vistrel.acceptJob,
        'node:activity': vistrel.acceptActivityLine,
        'node:activity-snapshot': vistrel.acceptActivityReply,
        'node:log': diagnostics.acceptLogEvent,
        'node:gate': node.acceptGate,
    });

    // Start-up: the three questions go out together. The page counts as loaded once the
    // preferences have answered or any of the three has failed.
    const { load, markLoaded } = preferences;
    const { askRunning } = node;
    const { askStatus } = signIn;
    useEffect(() => {
        void load();
        askRunning().catch(markLoaded);
        askStatus().catch(markLoaded);
    }, [load, markLoaded, askRunning, askStatus]);

    const actions = {
        ...signIn.actions,
        signOut: () => signIn.actions.signOut(vistrel.forgetProjects),
        startNode: () => node.actions.start(preferences.latestConfig.current),
        control: node.actions.control,
        ...preferences.actions,
        ...vistrel.actions,
        openDiagnostics: diagnostics.openDiagnostics,
        openUrl: (url: string) => {
            bridge.openUrl(url).catch(ignore);
        },
        setTab,
        setModelFilter,
    };

    return {
        state: {
            ...preferences.state,
            ...signIn.state,
            ...node.state,
            ...vistrel.state,
            logs: diagnostics.logs,
            diagnostics: diagnostics.diagnostics,
            tab,
            busy,
            modelFilter,
        },
        actions,
    };
}

export type ConsoleState = ReturnType<typeof useConsole>['state'];
export type ConsoleActions = ReturnType<typeof useConsole>['actions'];
