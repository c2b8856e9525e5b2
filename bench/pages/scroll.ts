// The scrolling measure the page benches share.

// Scrolls `sel` for 3 s, one step of 97 px per frame, wrapping at the end: frames per second,
// frames over 20 ms and the frame count.
export const SCROLL = (sel: string): string => `(async () => {
  const el = document.querySelector('${sel}');
  const frames = [];
  let last = performance.now();
  const end = last + 3000;
  await new Promise((done) => {
    function step(now) {
      frames.push(now - last);
      last = now;
      el.scrollTop += 97;
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) el.scrollTop = 0;
      if (now < end) requestAnimationFrame(step);
      else done();
    }
    requestAnimationFrame(step);
  });
  frames.shift();
  const mean = frames.reduce((a, b) => a + b, 0) / frames.length;
  return { fps: 1000 / mean, long: frames.filter((f) => f > 20).length, n: frames.length };
})()`;

export type Scroll = { fps: number; long: number; n: number };
