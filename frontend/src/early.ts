// The page document's first script, a small classic one written into the document (see
// tools/build.ts) that runs while the main module and its chunks are still on their way. In a
// browser tab, which only ever shows the main window, it asks at once for what that window
// starts with, so that the program makes the list meanwhile; host.ts takes the replies. A
// desktop window's mode is not known here, and its calls wait for the main module.

import { tabRequest, takeToken } from './host.ts';

if (!window.webkit?.messageHandlers?.ostrel && /^https?:$/.test(location.protocol)) {
  const token = takeToken();
  if (token) {
    const asked = new Map<string, Promise<Response>>();
    for (const method of ['Mode', 'GetConfig', 'History', 'List']) {
      const res = tabRequest(method, [], token);
      // A failed request is seen again by the call that takes it.
      res.catch(() => {});
      asked.set(method, res);
    }
    window.__ostrelEarly = asked;
  }
}
