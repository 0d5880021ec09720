// The node run as the page knows it: the host's last status, whether the work gate is drained, and
// the controls that start, drain, resume and stop the run.

import { useCallback, useRef, useState } from 'react';

import { failureText, ignore, type HostBridge } from '../bridge';
import { objectOf } from '../feed/read';
import { effectiveDeviceName, type NodePreferences, type NodeStatus, type NodeStatusReport } from '../model';
import type { WithBusy } from './useBusy';
import type { Log } from './useDiagnostics';

export type RunControl = 'drain_node' | 'resume_node' | 'stop_node';

export function useNode(bridge: HostBridge, log: Log, withBusy: WithBusy) {
    const [nodeStatus, setNodeStatus] = useState<NodeStatus>({ connected: false, running: false });
    // Whether the relay session's last status said it has ended. The run may go on without it (the
    // sign-in was lost): the relay side then stays down until the run is stopped and started again.
    const [relayEnded, setRelayEnded] = useState(false);
    // Whether the device work gate is drained, as the host last said; a drain, a stop, a resume or
    // a start of this page says so at once, before the host's word arrives. The supervisor's own
    // reports need not say it (with no enabled project it reports itself idle).
    const [gateDraining, setGateDraining] = useState(false);
    // Why the last start failed, shown beside the controls until the next start or status.
    const [startError, setStartError] = useState('');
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
            setRelayEnded(!status.running);
            setStartError('');
            if (!status.running || status.authRequired) recheckRunning();
        },
        [recheckRunning],
    );

    const acceptGate = useCallback((payload: unknown) => {
        setGateDraining(objectOf(payload).draining === true);
    }, []);

    const actions = {
        start: (config: NodePreferences) =>
            withBusy('start', async () => {
                setStartError('');
                try {
                    await bridge.invoke('start_node', {
                        deviceName: effectiveDeviceName(config),
                        models: config.models,
                        // A blank is never part of the address, as the save has it too.
                        relayUrl: config.relayUrl.trim(),
                    });
                    // A start opens the gate again.
                    setGateDraining(false);
                } catch (reason) {
                    const text = failureText(reason);
                    setStartError(text);
                    log('error', text);
                }
            }),
        control: (command: RunControl) =>
            withBusy(command.replace('_node', ''), async () => {
                // Drain and stop close the gate at once, and a resume opens it, before they reply.
                setGateDraining(command !== 'resume_node');
                await bridge.invoke(command).catch(ignore);
            }),
    };

    return {
        state: { nodeStatus, relayEnded, gateDraining, startError },
        askRunning,
        recheckRunning,
        acceptStatus,
        acceptGate,
        actions,
    };
}
