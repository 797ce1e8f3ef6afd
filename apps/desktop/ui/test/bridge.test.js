// @vitest-environment jsdom
import http from 'node:http';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { invoke } from '../src/bridge.js';

describe('over the WebKit message handler', () => {
  afterEach(() => {
    delete window.webkit;
  });

  function installHandler(answer) {
    const sent = [];
    window.webkit = {
      messageHandlers: {
        tidewell: {
          postMessage(message) {
            sent.push(message);
            return answer(JSON.parse(message));
          },
        },
      },
    };
    return sent;
  }

  test('sends one JSON text of the command and its arguments and parses the reply', async () => {
    const sent = installHandler(() => Promise.resolve('{"a":[1,2],"b":null}'));
    await expect(invoke('version_history', { path: '/home/u/<a>.txt' })).resolves.toEqual({ a: [1, 2], b: null });
    expect(sent).toEqual(['{"command":"version_history","args":{"path":"/home/u/<a>.txt"}}']);
  });

  test('a command without arguments sends an empty object', async () => {
    const sent = installHandler(() => Promise.resolve('null'));
    await expect(invoke('pause_engine')).resolves.toBeNull();
    expect(JSON.parse(sent[0])).toEqual({ command: 'pause_engine', args: {} });
  });

  test.each([
    ['an error text', () => Promise.reject('restore failed: <x>'), 'restore failed: <x>'],
    ['an Error object', () => Promise.reject(new Error('path does not exist: /a')), 'path does not exist: /a'],
  ])('a rejection carrying %s rejects with the text', async (_, answer, text) => {
    installHandler(answer);
    await expect(invoke('restore_version', {})).rejects.toBe(text);
  });
});

describe('over HTTP to the test host', () => {
  let server;
  let origin;
  const requests = [];
  const answers = new Map();

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        requests.push({ method: req.method, url: req.url, token: req.headers['x-tidewell-token'], body });
        const [status, text] = answers.get(req.url) ?? [404, ''];
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(text);
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    jsdom.reconfigure({ url: `${origin}/index.html?token=t0k%2Ben` });
  });

  afterAll(() => new Promise((resolve) => server.close(resolve)));

  test('posts the arguments to /invoke/COMMAND with the page token and answers the JSON result', async () => {
    answers.set('/invoke/preview_version', [200, '{"kind":"text","text":"a & b","truncated":false}']);
    await expect(invoke('preview_version', { versionId: 'v1', path: '/p' })).resolves.toEqual({
      kind: 'text',
      text: 'a & b',
      truncated: false,
    });
    expect(requests.at(-1)).toEqual({
      method: 'POST',
      url: '/invoke/preview_version',
      token: 't0k+en',
      body: '{"versionId":"v1","path":"/p"}',
    });
  });

  test('status 500 rejects with the error text the body carries as a JSON string', async () => {
    answers.set('/invoke/run_maintenance', [500, JSON.stringify('quota "exceeded" <now>')]);
    await expect(invoke('run_maintenance')).rejects.toBe('quota "exceeded" <now>');
  });

  test('status 400 rejects with the refusal text the body carries, as 500 does', async () => {
    answers.set('/invoke/restore_version', [400, JSON.stringify('destination contains "..": /a/../b')]);
    await expect(
      invoke('restore_version', { versionId: 'v', destination: '/a/../b', preserveCurrent: true }),
    ).rejects.toBe('destination contains "..": /a/../b');
  });

  test.each([
    [
      'restore_version',
      { versionId: 'v', destination: '/d/new\0.txt', preserveCurrent: true },
      'destination',
      '/d/new\\0.txt',
    ],
    ['restore_as_copy', { versionId: 'v', originalPath: '/d/x\0y' }, 'originalPath', '/d/x\\0y'],
    ['version_history', { path: '\0' }, 'path', '\\0'],
    ['save_settings', { input: { protected_roots: ['/d', '/e\0/../..'] } }, 'protected_roots', '/e\\0/../..'],
    ['save_settings', { input: { exclusions: ['/d/a\0zzz'] } }, 'exclusions', '/d/a\\0zzz'],
  ])('%s with a NUL in a path is refused before anything is sent', async (command, args, key, shown) => {
    const sent = requests.length;
    await expect(invoke(command, args)).rejects.toBe(`\`${key}\` contains a NUL character: ${shown}`);
    expect(requests).toHaveLength(sent);
  });

  test('status 500 with a body that is no JSON rejects with the body', async () => {
    answers.set('/invoke/pause_engine', [500, 'plain failure']);
    await expect(invoke('pause_engine')).rejects.toBe('plain failure');
  });

  test('another status rejects with a text naming the command and the status', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('no_such_command: HTTP 404');
  });

  test('an unreachable host rejects with a text', async () => {
    jsdom.reconfigure({ url: 'http://127.0.0.1:1/index.html?token=x' });
    try {
      const error = await invoke('tidewell_status').catch((e) => e);
      expect(typeof error).toBe('string');
      expect(error.length).toBeGreaterThan(0);
    } finally {
      jsdom.reconfigure({ url: `${origin}/index.html?token=t0k%2Ben` });
    }
  });
});
