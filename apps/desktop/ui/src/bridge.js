// The page's one way to reach the program: a command by name with one JSON
// object of arguments, answered with the JSON result or rejected with the
// command's error text (always a string).
//
// Inside the program the web view offers the "tidewell" script message handler
// with reply. Elsewhere (the loopback test host) the same commands go over
// HTTP to the page's own origin, with the run's token from the page address.

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function parseReply(reply) {
  return typeof reply === 'string' ? JSON.parse(reply) : (reply ?? null);
}

function messageHandler() {
  return globalThis.window?.webkit?.messageHandlers?.tidewell ?? null;
}

async function invokeOverWebKit(handler, command, args) {
  let reply;
  try {
    reply = await handler.postMessage(JSON.stringify({ command, args }));
  } catch (error) {
    throw errorText(error);
  }
  return parseReply(reply);
}

async function invokeOverHttp(command, args) {
  const token = new URLSearchParams(globalThis.location?.search ?? '').get('token') ?? '';
  let response;
  try {
    const url = new URL(`/invoke/${encodeURIComponent(command)}`, globalThis.location?.href);
    response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tidewell-Token': token },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw errorText(error);
  }
  const body = await response.text();
  if (response.status === 200) return body === '' ? null : JSON.parse(body);
  let message = body;
  try {
    const parsed = JSON.parse(body);
    if (typeof parsed === 'string') message = parsed;
  } catch {
    // Not JSON: the text itself is the best message there is.
  }
  // 400: the command refused what it was asked; 500: the program failed. The
  // page shows either text alike.
  if (response.status === 400 || response.status === 500) throw message;
  throw `${command}: HTTP ${response.status}${message ? `: ${message}` : ''}`;
}

// The first argument text holding NUL, as [key, text]: no path can hold one,
// and the program would cut the path there.
function textWithNul(value, key) {
  if (typeof value === 'string') return value.includes('\0') ? [key, value] : null;
  if (value === null || typeof value !== 'object') return null;
  for (const [inner, item] of Object.entries(value)) {
    const found = textWithNul(item, Array.isArray(value) ? key : inner);
    if (found) return found;
  }
  return null;
}

export function invoke(command, args = {}) {
  const nul = textWithNul(args, '');
  if (nul) {
    const [key, text] = nul;
    return Promise.reject(`\`${key}\` contains a NUL character: ${text.replaceAll('\0', '\\0')}`);
  }
  const handler = messageHandler();
  return handler ? invokeOverWebKit(handler, command, args) : invokeOverHttp(command, args);
}
