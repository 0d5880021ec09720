import { Button, TextInput } from '@mantine/core';
import { IconCpu, IconRefresh, IconSearch } from '@tabler/icons-react';

import { filteredModels } from '../model';
import type { ConsoleActions, ConsoleState } from '../useConsole';
import { EmptyState } from './EmptyState';

export function ModelsTab({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const scanning = state.busy === 'models';
    const rows = filteredModels(state.config, state.modelFilter);
    return (
        <section data-testid="models-tab">
            <div className="section-head">
                <div>
                    <h2>Local models</h2>
                    <div className="muted">{`${state.config.installedModels.length} installed`}</div>
                </div>
                <Button
                    size="xs"
                    variant="default"
                    className="small-button"
                    leftSection={<IconRefresh size={14} className={scanning ? 'spin' : undefined} />}
                    disabled={scanning || state.nodeStatus.running}
                    onClick={() => void actions.scanModels()}
                >
                    Scan
                </Button>
            </div>
            <TextInput
                className="filter"
                leftSection={<IconSearch size={16} />}
                placeholder="Filter models"
                aria-label="Filter models"
                value={state.modelFilter}
                onChange={(e) => actions.setModelFilter(e.currentTarget.value)}
            />
            {rows.length === 0 ? (
                <EmptyState icon={<IconCpu size={22} />}>No models found</EmptyState>
            ) : (
                <ul className="rows">
                    {rows.map((row) => (
                        <li className="row" key={row.id} data-testid="model-row">
                            <IconCpu size={18} className="row-icon" />
                            <code className="row-main mono">{row.id}</code>
                            <span className={`tag ${row.tag}`}>{row.tag}</span>
                        </li>
                    ))}
                </ul>
            )}
        </section>
    );
}
