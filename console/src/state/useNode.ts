// The node run as the page knows it: the host's last status, whether the page left the work gate
// draining, and the controls that start, drain, resume and stop the run.

import { useCallback, useRef, useState } from 'react';

import { failureText, ignore, type HostBridge } from '../bridge';
import { effectiveDeviceName, type NodePreferences, type NodeStatus, type NodeStatusReport } from '../model';
import type { WithBusy } from './useBusy';
import type { Log } from './useDiagnostics';

export type RunControl = 'drain_node' | 'resume_node' | 'stop_node';

export function useNode(bridge: HostBridge, log: Log, withBusy: WithBusy) {
    const [nodeStatus, setNodeStatus] = useState<NodeStatus>({ connected: false, running: false });
    // Whether the device work gate was left draining by this page's drain or stop. Only those
    // commands, a resume and a start change the gate, so this holds whatever the supervisor's own
    // reports say in the meantime (with no enabled project it reports itself idle).
    const [gateDraining, setGateDraining] = useState(false);
    // Every status event and every question about the run gets the next number; an answer counts
    // only while nothing newer has come, so an old answer never overrides a newer status.
    const runningQuestion = useRef(0);

    // Asks the host whether a run exists. Settles when the answer has been taken (or was too old to
    // count); fails when the question does.
    const askRunning = useCallback((): Promise<void> => {
        const asked = ++runningQuestion.current;
        return bridge.invoke('node_running').then((running) => {
            if (asked === runningQuestion.current) setNodeStatus((s) => ({ ...s, running: running === true }));
        });
    }, [bridge]);

    // A status that says the run is over may come from the relay session alone (the sign-in was
    // lost) while the run goes on, and a run may outlive a sign-in that was lost: the host's own
    // flag says whether a run exists.
    const recheckRunning = useCallback(() => {
        askRunning().catch(ignore);
    }, [askRunning]);

    const acceptStatus = useCallback(
        (status: NodeStatusReport) => {
            runningQuestion.current++;
            setNodeStatus({ connected: status.connected, running: status.running, message: status.message });
            if (!status.running || status.authRequired) recheckRunning();
        },
        [recheckRunning],
    );

    const actions = {
        start: (config: NodePreferences) =>
            withBusy('start', async () => {
                try {
                    await bridge.invoke('start_node', {
                        deviceName: effectiveDeviceName(config),
                        models: config.models,
                        relayUrl: config.relayUrl,
                    });
                    // A start opens the gate again.
                    setGateDraining(false);
                } catch (reason) {
                    log('error', failureText(reason));
                }
            }),
        control: (command: RunControl) =>
            withBusy(command.replace('_node', ''), async () => {
                // Drain and stop close the gate at once, and a resume opens it, before they reply.
                setGateDraining(command !== 'resume_node');
                await bridge.invoke(command).catch(ignore);
            }),
    };

    return { state: { nodeStatus, gateDraining }, askRunning, recheckRunning, acceptStatus, actions };
}
