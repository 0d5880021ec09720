import type { ReactNode } from 'react';

export function EmptyState({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
    return (
        <div className="empty-state">
            {icon}
            <span>{children}</span>
        </div>
    );
}
