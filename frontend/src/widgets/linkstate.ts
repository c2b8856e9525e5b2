// What a page shows of its link to the program (host.ts): nothing while the link holds; while it
// is lost, a banner that says so with a button to try again at once, and the root element's
// `data-link` ("lost") greys the figures that are no longer current; when the program refuses
// the page, a notice over the page's view that says what to do. Any page can place the two.

import type { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';

export interface LinkNotices {
  // The banner, placed above the view; hidden while the link holds.
  banner: HTMLElement;
  // The notice, placed inside the view (which it covers whole); hidden unless refused.
  notice: HTMLElement;
}

export function linkNotices(d: Disposables): LinkNotices {
  const banner = h('div.link-banner#link-banner', { role: 'alert', hidden: true },
    icon('info', 'link-ic'),
    h('span.link-text', t('link.lost')),
    h('button.btn.btn-small#link-retry', { type: 'button', on: { click: () => host.reconnect() } }, t('link.retryNow')),
  );
  const notice = h('div.link-refused#link-refused', { role: 'alert', hidden: true },
    h('div.link-card',
      h('div.empty-ic', icon('link')),
      h('h2.empty-title', t('link.refusedTitle')),
      h('p.empty-text', t('link.refused')),
    ),
  );
  const show = (s: host.Link): void => {
    document.documentElement.dataset.link = s;
    banner.hidden = s !== 'lost';
    notice.hidden = s !== 'refused';
  };
  show(host.link());
  d.add(host.onLink(show));
  return { banner, notice };
}
