// The options page: the program's port and whether the program answers on it.

import { ext, msg } from './api.ts';
import type { PingReply } from './reply.ts';
import { getPort, setPort, validPort } from './settings.ts';

interface PingAnswer {
  port: number;
  reply: PingReply | null;
  browser: string;
}

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el as T;
}

function localise(): void {
  document.title = msg('optionsTitle');
  for (const el of document.querySelectorAll<HTMLElement>('[data-msg]')) {
    el.textContent = msg(el.dataset['msg'] ?? '');
  }
}

async function refresh(): Promise<void> {
  const state = byId<HTMLElement>('state');
  state.textContent = msg('stateChecking');
  state.className = '';
  const answer = (await ext.runtime.sendMessage({ type: 'ping' })) as PingAnswer | undefined;
  const reply = answer?.reply ?? null;
  if (!reply) {
    state.textContent = msg('stateOffline');
    state.className = 'bad';
  } else {
    state.textContent = reply.intercept
      ? msg('stateOnline', reply.version)
      : msg('stateNoIntercept', reply.version);
    state.className = 'good';
  }
}

async function main(): Promise<void> {
  localise();
  const input = byId<HTMLInputElement>('port');
  const note = byId<HTMLElement>('note');
  input.value = String(await getPort());
  byId<HTMLFormElement>('form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const port = validPort(input.value);
    if (port === null) {
      note.textContent = msg('portInvalid');
      return;
    }
    void setPort(port).then(() => {
      note.textContent = msg('saved');
      return refresh();
    });
  });
  await refresh();
}

void main();
