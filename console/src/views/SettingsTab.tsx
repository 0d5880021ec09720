import { Alert, Button, Checkbox, Collapse, TextInput, UnstyledButton } from '@mantine/core';
import { IconAlertCircle, IconChevronDown, IconLogout, IconRotateClockwise } from '@tabler/icons-react';
import { useState, type KeyboardEvent } from 'react';

import { relayUrlProblem } from '../model';
import type { ConsoleActions, ConsoleState } from '../useConsole';

// What a failed save leaves unstored. Launch at login is the one setting the shell applies before
// the save, so when it was changed meanwhile, the notice says so.
export function unsavedText(launchApplied: boolean | null): string {
    if (launchApplied === null) return 'Changes are not stored until a save succeeds.';
    return `Launch at login was turned ${launchApplied ? 'on' : 'off'}; the other changes are not stored until a save succeeds.`;
}

export function SettingsTab({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
    const running = state.nodeStatus.running;
    const toggleDiagnostics = () => {
        const open = !diagnosticsOpen;
        setDiagnosticsOpen(open);
        if (open) void actions.openDiagnostics();
    };
    const commitOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'Enter') void actions.commitVistrelUrl();
    };
    return (
        <section data-testid="settings-tab">
            <div className="section-head">
                <div>
                    <h2>Node settings</h2>
                    <div className="muted">
                        {state.runtime !== null ? `Executor ${state.runtime.version}` : 'Executor not checked'}
                    </div>
                </div>
            </div>
            {state.loadError !== '' && (
                <Alert color="red" icon={<IconAlertCircle size={18} />} className="notice" data-testid="load-error">
                    <div>{`The saved preferences could not be loaded: ${state.loadError}`}</div>
                    <div>Changes are not saved until they load.</div>
                    <Button size="xs" variant="default" className="small-button retry" onClick={actions.retryLoad}>
                        Try again
                    </Button>
                </Alert>
            )}
            {state.saveError !== '' && (
                <Alert color="red" icon={<IconAlertCircle size={18} />} className="notice" data-testid="save-error">
                    <div>{`The settings could not be saved: ${state.saveError}`}</div>
                    <div>{unsavedText(state.launchApplied)}</div>
                </Alert>
            )}
            <div className="fields">
                <TextInput
                    label="Device name"
                    placeholder="this machine"
                    value={state.config.deviceName}
                    disabled={running}
                    onChange={(e) => actions.setField('deviceName', e.currentTarget.value)}
                />
                <TextInput
                    label="Relay URL"
                    spellCheck={false}
                    value={state.config.relayUrl}
                    error={relayUrlProblem(state.config.relayUrl)}
                    disabled={running}
                    onChange={(e) => actions.setField('relayUrl', e.currentTarget.value)}
                />
                <TextInput
                    label="Vistrel URL"
                    spellCheck={false}
                    value={state.config.vistrelUrl}
                    disabled={running}
                    onChange={(e) => actions.setField('vistrelUrl', e.currentTarget.value)}
                    onBlur={() => void actions.commitVistrelUrl()}
                    onKeyDown={commitOnEnter}
                />
            </div>
            <div className="checks">
                <Checkbox
                    label="Launch Node at login"
                    checked={state.config.launchAtLogin}
                    onChange={(e) => void actions.setLaunchAtLogin(e.currentTarget.checked)}
                />
                <Checkbox
                    label="Resume enabled projects when Node starts"
                    checked={state.config.resumeVistrelProjects}
                    onChange={(e) => actions.setResumeProjects(e.currentTarget.checked)}
                />
            </div>
            <div className="buttons">
                <Button
                    variant="default"
                    leftSection={<IconRotateClockwise size={16} />}
                    disabled={!running}
                    onClick={actions.restartExecutor}
                >
                    Restart executor
                </Button>
                <Button
                    variant="default"
                    leftSection={<IconLogout size={16} />}
                    disabled={running}
                    onClick={() => void actions.signOut()}
                >
                    Sign out
                </Button>
            </div>
            <div className="diagnostics">
                <UnstyledButton className="diagnostics-toggle" aria-expanded={diagnosticsOpen} onClick={toggleDiagnostics}>
                    <span>Diagnostics</span>
                    <IconChevronDown size={16} className={diagnosticsOpen ? 'chevron open' : 'chevron'} />
                </UnstyledButton>
                <Collapse in={diagnosticsOpen} transitionDuration={0}>
                    <div className="diagnostics-lines" data-testid="diagnostics">
                        {state.diagnostics.length === 0 ? (
                            <div className="muted">No diagnostics</div>
                        ) : (
                            state.diagnostics.map((line, i) => <div key={i}>{line}</div>)
                        )}
                    </div>
                </Collapse>
            </div>
        </section>
    );
}
