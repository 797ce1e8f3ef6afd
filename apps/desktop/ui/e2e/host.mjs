// What the end-to-end runs share: starting tidewell-test-host on given
// folders, asking it commands, and launching Debian's Chromium as they all do.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export const CHROMIUM = process.env.TIDEWELL_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, condition, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The host serves the page embedded in the program, as the program does; its
// first line on standard output is the page's URL and token.
export async function startHost(binary, env) {
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const line = await Promise.race([
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve)),
    exited.then(({ code }) => {
      throw new Error(`test host ended (${code}): ${stderr}`);
    }),
  ]);
  const [url, token] = line.split(' ');
  const call = async (route, body) => {
    const response = await fetch(new URL(route, url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tidewell-Token': token },
      body: JSON.stringify(body),
    });
    const parsed = JSON.parse(await response.text());
    if (response.status !== 200) throw new Error(`${route}: ${response.status} ${parsed}`);
    return parsed;
  };
  return {
    url,
    token,
    child,
    exited,
    stderr: () => stderr,
    invoke: (command, args = {}) => call(`/invoke/${command}`, args),
    answerPicker: (folder) => call('/test/choose_folder', folder),
  };
}
