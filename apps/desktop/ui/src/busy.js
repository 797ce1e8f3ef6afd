// Work in progress on a control: while something the control started has not
// finished after BUSY_AFTER_MS, the control carries the class `busy` and
// aria-busy, until it finishes. A quick answer never makes the control flicker.

export const BUSY_AFTER_MS = 300;

// How many unfinished pieces of work show on each control.
const holders = new WeakMap();

function hold(control, delta) {
  const count = (holders.get(control) ?? 0) + delta;
  holders.set(control, count);
  control.classList.toggle('busy', count > 0);
  if (count > 0) control.setAttribute('aria-busy', 'true');
  else control.removeAttribute('aria-busy');
}

// A piece of work (a promise or a plain value) started now.
export function startWork(work) {
  return { done: Promise.resolve(work), since: Date.now() };
}

// Shows `task` on `control` from BUSY_AFTER_MS after the task started: a
// control drawn anew while the task runs (the poll redraws some) takes over at
// the same moment. Answers the task's promise.
export function showBusy(control, task) {
  let shown = false;
  const timer = setTimeout(
    () => {
      shown = true;
      hold(control, 1);
    },
    Math.max(0, task.since + BUSY_AFTER_MS - Date.now()),
  );
  const end = () => {
    clearTimeout(timer);
    if (shown) hold(control, -1);
  };
  task.done.then(end, end);
  return task.done;
}

export function whileBusy(control, work) {
  return showBusy(control, startWork(work));
}
