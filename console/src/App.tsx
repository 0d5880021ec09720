import { useMemo } from 'react';

import { hostBridge, type HostBridge } from './bridge';
import { ActivityTab } from './feed/ActivityTab';
import { useConsole } from './useConsole';
import { Header } from './views/Header';
import { ModelsTab } from './views/ModelsTab';
import { ProjectsTab } from './views/ProjectsTab';
import { SettingsTab } from './views/SettingsTab';
import { DevicePanel, SignInScreen } from './views/SignIn';
import { TabBar } from './views/TabBar';

export function App({ bridge }: { bridge?: HostBridge }) {
    const host = useMemo(() => bridge ?? hostBridge(), [bridge]);
    const { state, actions } = useConsole(host);

    let body;
    if (state.authFlow.status === 'pending') {
        body = <DevicePanel state={state} actions={actions} />;
    } else if (state.signedIn) {
        body = (
            <>
                <TabBar tab={state.tab} onSelect={actions.setTab} />
                <div className="tab-body">
                    {state.tab === 'activity' && (
                        <ActivityTab
                            items={state.activity}
                            statusMessage={state.vistrelStatus.message}
                            updateWarning={state.runtime?.updateWarning ?? ''}
                            onRefresh={() => void actions.refreshActivity()}
                            openUrl={actions.openUrl}
                        />
                    )}
                    {state.tab === 'projects' && <ProjectsTab state={state} actions={actions} />}
                    {state.tab === 'models' && <ModelsTab state={state} actions={actions} />}
                    {state.tab === 'settings' && <SettingsTab state={state} actions={actions} />}
                </div>
            </>
        );
    } else {
        body = <SignInScreen state={state} actions={actions} />;
    }

    return (
        <main className="page">
            <Header state={state} actions={actions} />
            {body}
        </main>
    );
}
