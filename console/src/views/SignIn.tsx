import { Button } from '@mantine/core';
import { IconExternalLink, IconLink, IconLoader2, IconServer } from '@tabler/icons-react';

import { deviceSiteLabel } from '../endpoints';
import type { ConsoleActions, ConsoleState } from '../useConsole';

export function SignInScreen({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const flow = state.authFlow;
    return (
        <section className="panel centered" data-testid="sign-in">
            <IconServer size={40} stroke={1.5} className="panel-icon" />
            <h2>Sign in to this Node</h2>
            <Button
                className="primary"
                leftSection={
                    flow.status === 'starting' ? <IconLoader2 size={16} className="spin" /> : <IconLink size={16} />
                }
                disabled={state.busy !== ''}
                onClick={() => void actions.signIn()}
            >
                Sign in with Quorlande
            </Button>
            {flow.status === 'failed' && (
                <p className="error-text" data-testid="auth-error">
                    {flow.message}
                </p>
            )}
        </section>
    );
}

export function DevicePanel({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const code = state.authFlow.status === 'pending' ? state.authFlow.userCode : '';
    return (
        <section className="panel centered" data-testid="device-panel">
            <p className="muted">
                Visit <strong>{deviceSiteLabel()}</strong> and enter this code
            </p>
            <div className="device-code" data-testid="user-code">
                {code}
            </div>
            <Button variant="default" leftSection={<IconExternalLink size={16} />} onClick={actions.openDeviceSite}>
                Open Quorlande
            </Button>
        </section>
    );
}
