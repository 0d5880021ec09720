import { IconActivity, IconCpu, IconMovie, IconSettings } from '@tabler/icons-react';

import type { Tab } from '../useConsole';

const tabs: { id: Tab; label: string; Icon: typeof IconActivity }[] = [
    { id: 'activity', label: 'Activity', Icon: IconActivity },
    { id: 'projects', label: 'Projects', Icon: IconMovie },
    { id: 'models', label: 'Models', Icon: IconCpu },
    { id: 'settings', label: 'Settings', Icon: IconSettings },
];

export function TabBar({ tab, onSelect }: { tab: Tab; onSelect: (tab: Tab) => void }) {
    return (
        <nav className="tab-bar" role="tablist" aria-label="Node views">
            {tabs.map(({ id, label, Icon }) => (
                <button
                    key={id}
                    type="button"
                    role="tab"
                    aria-selected={tab === id}
                    title={label}
                    className={tab === id ? 'tab active' : 'tab'}
                    onClick={() => onSelect(id)}
                >
                    <Icon size={16} />
                    <span className="tab-label">{label}</span>
                </button>
            ))}
        </nav>
    );
}
