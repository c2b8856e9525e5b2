// The graph panel across the top of the downloads view: the summary panel (speeds, the progress
// ring over running downloads, session totals and counts) and the speed graph with its period
// drop-down. `update` takes the page state and redoes only the parts whose source changed (the
// graph for a new history or period, the speeds for a new snapshot, the summary for a new list);
// texts are written only when they change.

import { Disposables } from '../disposables.ts';
import { h, setText } from '../dom.ts';
import { fmtClock, fmtRate, fmtSize } from '../format.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { PageState } from '../sync.ts';
import { getPeriod, setPeriod } from '../prefs.ts';
import { dropdown } from '../widgets/dropdown.ts';
import { clockTick, speedGraph } from '../widgets/speedgraph.ts';
import { hideTooltip, showTooltip } from '../widgets/tooltip.ts';
import { feedGraph, ring, summarize, type Tally } from './stats.ts';

const PERIODS = [
  { value: '60', label: 'period.1m' },
  { value: '300', label: 'period.5m' },
  { value: '900', label: 'period.15m' },
  { value: '3600', label: 'period.1h' },
] as const;

export class GraphPanel {
  readonly el: HTMLElement;
  readonly #d = new Disposables();
  #period = getPeriod();
  #state: { s: PageState; tally: Tally } | null = null;
  #drawn: { history: PageState['history'] | null; period: number; live: PageState['live'] | undefined; items: PageState['items'] | null } = {
    history: null,
    period: 0,
    live: undefined,
    items: null,
  };
  #last = new Map<string, string>();
  #n: Record<string, HTMLElement> = {};
  readonly #ring = h('div.ring');
  readonly #graph = speedGraph({
    axis: 22,
    top: 14,
    minMax: 65536,
    tickLabel: clockTick,
    onHover: (hit) => {
      if (!hit?.point) {
        hideTooltip();
        return;
      }
      const p = hit.point;
      showTooltip(hit.x, hit.y, [
        h('div.muted', fmtClock(p.t, true)),
        h('div.tip-in', `↓ ${fmtRate(p.i)}`),
        h('div.tip-out', `↑ ${fmtRate(p.o)}`),
      ]);
    },
  });

  constructor() {
    const n = (key: string, sel = 'span'): HTMLElement => (this.#n[key] = h(sel));
    if (!PERIODS.some((p) => Number(p.value) === this.#period)) this.#period = 300;
    const period = dropdown<string>({
      id: 'period',
      compact: true,
      options: PERIODS.map((p) => ({ value: p.value, label: t(p.label) })),
      value: String(this.#period),
      onChange: (v) => {
        this.#period = Number(v);
        setPeriod(this.#period);
        if (this.#state) this.update(this.#state.s, this.#state.tally);
      },
    });
    this.#d.add(() => period.close());
    this.#d.add(() => this.#graph.dispose());
    const count = (key: string, cls: string): HTMLElement =>
      (this.#n[`${key}-row`] = h('div.count', h(`span.dot.${cls}`), n(key)));
    this.el = h('section.graph-panel',
      h('div.summary',
        h('div.sum-col',
          h('div.sum-title', t('sum.speed')),
          h('div.sum-down', icon('arrowDown'), n('down', 'span.num#sum-down')),
          h('div.sum-up', icon('arrowUp'), n('up', 'span.num#sum-up')),
          h('div.sum-line.sum-peak', h('span.muted', `${t('sum.peak')}: `), n('peak', 'span.num')),
        ),
        h('div.sum-mid', h('div.ring-box', this.#ring, n('pct', 'div.ring-text.num#ring-text')), n('left', 'div.sum-left')),
        h('div.sum-col',
          h('div.sum-title', t('sum.session')),
          h('div.sum-line', h('span.muted', `${t('sum.received')}: `), n('recv', 'span.num')),
          h('div.sum-line', h('span.muted', `${t('sum.sent')}: `), n('sent', 'span.num')),
          h('div.counts', count('active', 'in'), count('waiting', 'warn'), count('done', 'ok'), count('errors', 'bad')),
        ),
      ),
      h('div.graph-area',
        h('div.graph-head',
          h('span.graph-title', t('graph.title')),
          h('span.legend', h('span.swatch.in'), t('graph.in')),
          h('span.legend', h('span.swatch.out'), t('graph.out')),
          h('span.grow'),
          period.el,
        ),
        this.#graph.el,
      ),
    );
  }

  #text(key: string, value: string): void {
    if (this.#last.get(key) === value) return;
    this.#last.set(key, value);
    const el = this.#n[key];
    if (el) setText(el, value);
  }

  update(s: PageState, tally: Tally): void {
    this.#state = { s, tally };
    const drawn = this.#drawn;
    if (s.history !== drawn.history || this.#period !== drawn.period) {
      drawn.history = s.history;
      drawn.period = this.#period;
      const feed = feedGraph(s.history, this.#period);
      this.#graph.set(feed.points, feed.from, feed.to, feed.step);
      this.#text('peak', fmtRate(feed.peak));
    }
    const live = s.live;
    if (live !== drawn.live) {
      drawn.live = live;
      this.#text('down', fmtRate(live?.down ?? 0));
      this.#text('up', fmtRate(live?.up ?? 0));
      this.#text('recv', fmtSize(live?.total?.down ?? 0));
      this.#text('sent', fmtSize(live?.total?.up ?? 0));
    }
    if (s.items === drawn.items) return;
    drawn.items = s.items;
    const sum = summarize(tally);
    const r = ring(sum);
    const deg = (r.fill * 3.6).toFixed(1);
    if (this.#last.get('ring') !== deg) {
      this.#last.set('ring', deg);
      this.#ring.style.setProperty('--deg', `${deg}deg`);
    }
    this.#text('pct', r.centre);
    this.#text('left', r.below);
    this.#text('active', t('cnt.active', { n: sum.active }));
    this.#text('waiting', t('cnt.waiting', { n: sum.waiting }));
    this.#text('done', t('cnt.done', { n: sum.done }));
    this.#text('errors', t('cnt.errors', { n: sum.errors }));
    const errRow = this.#n['errors-row'];
    if (errRow && errRow.hidden !== (sum.errors === 0)) errRow.hidden = sum.errors === 0;
  }

  dispose(): void {
    this.#d.dispose();
  }
}
