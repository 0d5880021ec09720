import { ActionIcon, Alert } from '@mantine/core';
import { IconActivity, IconAlertCircle, IconExternalLink, IconMovie, IconRefresh, IconServer } from '@tabler/icons-react';

import { EmptyState } from '../views/EmptyState';
import { relativeTime, showsOpenLink, statusClass } from './feed';
import type { ActivityItem } from './items';

export interface ActivityTabProps {
    items: readonly ActivityItem[];
    statusMessage: string;
    updateWarning: string;
    onRefresh: () => void;
    openUrl: (url: string) => void;
}

const labelledValues: [string, keyof ActivityItem][] = [
    ['Model', 'model'],
    ['Workflow', 'workflow'],
    ['Conditioning', 'conditioning'],
    ['Soundtrack', 'soundtrack'],
    ['Clips', 'clipTally'],
    ['Elapsed', 'elapsed'],
    ['Heartbeat', 'heartbeat'],
];

function ActivityCard({ item, openUrl }: { item: ActivityItem; openUrl: (url: string) => void }) {
    const detail = [item.stage ?? '', item.window ?? ''].filter((s) => s !== '').join(' · ');
    const values = labelledValues.filter(([, key]) => {
        const v = item[key];
        return v !== undefined && v !== '';
    });
    return (
        <li className="card" data-testid="activity-card" data-id={item.id}>
            <div className="card-top">
                <span className={`badge ${item.source}`}>
                    {item.source === 'vistrel' ? <IconMovie size={12} /> : <IconServer size={12} />}
                    {item.source}
                </span>
                <span className={`pill ${statusClass(item.status)}`} data-testid="status-pill">
                    {item.status}
                </span>
                <span className="card-time muted small">{relativeTime(item.updatedAt)}</span>
            </div>
            <div className="card-head">
                <div className="card-titles">
                    <div className="card-title">{item.title}</div>
                    <div className="muted small">{item.subtitle}</div>
                </div>
                {showsOpenLink(item) && (
                    <ActionIcon
                        variant="default"
                        size={30}
                        title="Open in Vistrel"
                        aria-label="Open in Vistrel"
                        onClick={() => openUrl(item.href ?? '')}
                    >
                        <IconExternalLink size={16} />
                    </ActionIcon>
                )}
            </div>
            {item.progress !== undefined && (
                <div className="progress-line">
                    <div className="progress-track">
                        <div
                            className="progress-fill"
                            style={{ width: `${Math.min(100, Math.max(0, item.progress))}%` }}
                        />
                    </div>
                    <span className="small">{`${Math.round(item.progress)}%`}</span>
                </div>
            )}
            {detail !== '' && <div className="card-detail small">{detail}</div>}
            {values.length > 0 && (
                <dl className="card-values">
                    {values.map(([label, key]) => (
                        <div key={key}>
                            <dt>{label}</dt>
                            <dd>{String(item[key])}</dd>
                        </div>
                    ))}
                </dl>
            )}
            {item.error !== undefined && item.error !== '' && <div className="card-error">{item.error}</div>}
        </li>
    );
}

export function ActivityTab({ items, statusMessage, updateWarning, onRefresh, openUrl }: ActivityTabProps) {
    return (
        <section data-testid="activity-tab">
            <div className="section-head">
                <div>
                    <h2>Execution activity</h2>
                    <div className="muted">{statusMessage}</div>
                </div>
                <ActionIcon variant="default" size={34} title="Refresh activity" aria-label="Refresh activity" onClick={onRefresh}>
                    <IconRefresh size={16} />
                </ActionIcon>
            </div>
            {updateWarning !== '' && (
                <Alert color="yellow" icon={<IconAlertCircle size={18} />} className="notice" data-testid="update-warning">
                    {updateWarning}
                </Alert>
            )}
            {items.length === 0 ? (
                <EmptyState icon={<IconActivity size={22} />}>No recent work</EmptyState>
            ) : (
                <ul className="cards">
                    {items.map((item) => (
                        <ActivityCard key={item.id} item={item} openUrl={openUrl} />
                    ))}
                </ul>
            )}
        </section>
    );
}
