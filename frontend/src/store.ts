// A state record replaced as a whole on each change. Pure: no DOM.
// `set` calls every listener synchronously with the new record, in subscription order.

export type Listener<S> = (state: S) => void;

export interface Store<S> {
  get(): S;
  set(change: Partial<S> | ((old: S) => S)): void;
  subscribe(fn: Listener<S>): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners: Listener<S>[] = [];
  return {
    get: () => state,
    set(change) {
      state = typeof change === 'function' ? change(state) : { ...state, ...change };
      for (const fn of [...listeners]) fn(state);
    },
    subscribe(fn) {
      listeners.push(fn);
      return () => {
        const i = listeners.indexOf(fn);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
  };
}
