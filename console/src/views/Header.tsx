import { ActionIcon, Button } from '@mantine/core';
import { IconPlayerPause, IconPlayerPlay, IconPlayerPlayFilled, IconPlayerStopFilled } from '@tabler/icons-react';

import type { ConsoleActions, ConsoleState } from '../useConsole';

// A run whose relay session has ended by itself (the sign-in was lost): the relay side stays down
// until the run is stopped and started again, so the node is not connecting.
export function relayStopped(state: ConsoleState): boolean {
    return state.nodeStatus.running && !state.nodeStatus.connected && state.relayEnded;
}

export function statusMark(state: ConsoleState): 'online' | 'connecting' | 'offline' {
    if (state.nodeStatus.connected) return 'online';
    if (state.nodeStatus.running && !relayStopped(state)) return 'connecting';
    return 'offline';
}

// Draining as the supervisor reports it, or as the gate stands (the host's word, or this page's
// own control before it) while a run exists: the supervisor's reports need not say so (it reports
// itself idle without an enabled project).
export function isDraining(state: ConsoleState): boolean {
    return state.vistrelStatus.phase === 'draining' || (state.gateDraining && state.nodeStatus.running);
}

export function statusLine(state: ConsoleState): string {
    if (isDraining(state)) return 'draining';
    if (state.nodeStatus.connected) return 'online';
    if (relayStopped(state)) return 'relay stopped: stop and start to reconnect';
    return state.nodeStatus.message || 'stopped';
}

export function Header({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const busy = state.busy !== '';
    // A start saves the preferences it sends, so it waits until the stored ones have come from the
    // host: the page's defaults must never replace them.
    const canStart = state.configFromHost;
    const draining = isDraining(state);
    const running = state.nodeStatus.running;
    // A run can be drained and stopped also while signed out: a sign-in that cannot succeed must
    // not leave the user without a way to end the run. Starting needs the sign-in.
    const controls = state.signedIn || running || state.startError !== '';
    return (
        <header className="header">
            <div className="header-title">
                <span className={`status-mark ${statusMark(state)}`} data-testid="status-mark" />
                <div>
                    <h1>quor.vane Node</h1>
                    <div className="muted" data-testid="status-line">
                        {statusLine(state)}
                    </div>
                </div>
            </div>
            {controls && (
                <div className="header-controls">
                    {state.startError !== '' && (
                        <span className="error-text start-error" data-testid="start-error">
                            {state.startError}
                        </span>
                    )}
                    {running ? (
                        <>
                            {draining ? (
                                <Button
                                    variant="default"
                                    leftSection={<IconPlayerPlay size={16} />}
                                    disabled={busy}
                                    onClick={() => void actions.control('resume_node')}
                                >
                                    Resume
                                </Button>
                            ) : (
                                <Button
                                    variant="default"
                                    leftSection={<IconPlayerPause size={16} />}
                                    disabled={busy}
                                    onClick={() => void actions.control('drain_node')}
                                >
                                    Drain
                                </Button>
                            )}
                            <ActionIcon
                                className="danger"
                                variant="filled"
                                size={34}
                                title="Stop after current job"
                                aria-label="Stop after current job"
                                disabled={busy}
                                onClick={() => void actions.control('stop_node')}
                            >
                                <IconPlayerStopFilled size={16} />
                            </ActionIcon>
                        </>
                    ) : (
                        state.signedIn && (
                            <Button
                                className="primary"
                                leftSection={<IconPlayerPlayFilled size={16} />}
                                disabled={busy || !canStart}
                                onClick={() => void actions.startNode()}
                            >
                                Start Node
                            </Button>
                        )
                    )}
                </div>
            )}
        </header>
    );
}
