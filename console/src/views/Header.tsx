import { ActionIcon, Button } from '@mantine/core';
import { IconPlayerPause, IconPlayerPlay, IconPlayerPlayFilled, IconPlayerStopFilled } from '@tabler/icons-react';

import type { ConsoleActions, ConsoleState } from '../useConsole';

export function statusMark(state: ConsoleState): 'online' | 'connecting' | 'offline' {
    if (state.nodeStatus.connected) return 'online';
    if (state.nodeStatus.running) return 'connecting';
    return 'offline';
}

// Draining as the supervisor reports it, or as this page left the gate while a run exists: the
// supervisor's reports need not say so (it reports itself idle without an enabled project).
export function isDraining(state: ConsoleState): boolean {
    return state.vistrelStatus.phase === 'draining' || (state.gateDraining && state.nodeStatus.running);
}

export function statusLine(state: ConsoleState): string {
    if (isDraining(state)) return 'draining';
    if (state.nodeStatus.connected) return 'online';
    return state.nodeStatus.message || 'stopped';
}

export function Header({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const busy = state.busy !== '';
    // A start saves the preferences it sends, so it waits until the stored ones have come from the
    // host: the page's defaults must never replace them.
    const canStart = state.configFromHost;
    const draining = isDraining(state);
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
            {state.signedIn && (
                <div className="header-controls">
                    {state.nodeStatus.running ? (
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
                        <Button
                            className="primary"
                            leftSection={<IconPlayerPlayFilled size={16} />}
                            disabled={busy || !canStart}
                            onClick={() => void actions.startNode()}
                        >
                            Start Node
                        </Button>
                    )}
                </div>
            )}
        </header>
    );
}
