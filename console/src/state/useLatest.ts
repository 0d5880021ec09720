import { useRef } from 'react';

// The value of the last render, for callbacks that outlive the render that made them (event
// handlers, code after an await) and must read what stands now.
export function useLatest<T>(value: T): { readonly current: T } {
    const ref = useRef(value);
    ref.current = value;
    return ref;
}
