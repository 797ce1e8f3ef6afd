// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  bootPage,
  closePage,
  deferred,
  GIB,
  hostHandlers,
  installHost,
  settingsView,
  settle,
  statusReport,
  text,
  toastText,
} from './fake-host.js';

afterEach(() => {
  closePage();
  vi.useRealTimers();
});

describe('boot', () => {
  test('a finished onboarding opens the Overview and starts the poll', async () => {
    const host = installHost(hostHandlers());
    const { state } = await bootPage();
    expect(text('.header h1')).toBe('Overview');
    expect(host.count('get_settings')).toBe(1);
    expect(host.count('tidewell_status')).toBe(1);
    expect(host.count('suggested_roots')).toBe(0);
    expect(state.pollTimer).not.toBeNull();
  });

  test('a failing start shows the start error screen with the text and polls nothing', async () => {
    installHost(hostHandlers({ tidewell_status: () => Promise.reject('volume query failed: <sda1>') }));
    const { state } = await bootPage();
    expect(text('.start-error h1')).toBe('Tidewell could not start.');
    expect(text('.start-error .error-text')).toBe('volume query failed: <sda1>');
    expect(document.querySelector('.start-error sda1')).toBeNull();
    expect(text('.start-error button')).toBe('Try again');
    expect(state.pollTimer).toBeNull();
  });

  test.each([
    ['an unknown view', '{"view":"nowhere"}'],
    ['no view', '{"historyPath":"/home/u/a.txt"}'],
    ['not JSON', 'not json'],
    ['a list', '[]'],
  ])('a page whose previous one left %s opens the Overview', async (_, remembered) => {
    sessionStorage.setItem('tidewell.page', remembered);
    installHost(hostHandlers());
    await bootPage();
    expect(text('.header h1')).toBe('Overview');
  });

  test('the view opened last is remembered for the next page', async () => {
    installHost(hostHandlers());
    await bootPage();
    document.querySelector('.nav-item[data-view="deleted"]').click();
    await settle();
    await bootPage();
    expect(text('.header h1')).toBe('Ghost Finder');
    document.querySelector('.nav-item[data-view="settings"]').click();
    await settle();
    await bootPage();
    expect(text('.header h1')).toBe('Settings');
  });

  test('without the root element the script stops with "#app missing"', async () => {
    vi.resetModules();
    document.body.replaceChildren();
    const { boot } = await import('../src/boot.js');
    await expect(boot()).rejects.toThrow('#app missing');
  });
});

describe('status pill and toggle', () => {
  test.each([
    ['running', { engine_running: true }, {}, 'Protected', true, 'Pause protection', false],
    [
      'running with an unavailable folder',
      { engine_running: true, unavailable_watch_roots: ['/mnt/x'] },
      {},
      'Partial protection',
      false,
      'Pause protection',
      false,
    ],
    [
      'running with a watcher error',
      { engine_running: true, watcher_error: 'settings recovered from backup' },
      {},
      'Partial protection',
      false,
      'Pause protection',
      false,
    ],
    [
      'running with an empty watcher error',
      { engine_running: true, watcher_error: '' },
      {},
      'Protected',
      true,
      'Pause protection',
      false,
    ],
    ['no engine, folders configured', { engine_running: false }, {}, 'Paused', false, 'Resume protection', false],
    ['no folders', { engine_running: false }, { protected_roots: [] }, 'No folders', false, 'Resume protection', true],
  ])('%s', async (_, status, settings, pill, online, toggle, disabled) => {
    installHost(
      hostHandlers({ tidewell_status: () => statusReport(status), get_settings: () => settingsView(settings) }),
    );
    await bootPage();
    expect(text('#engine-pill')).toBe(pill);
    expect(document.getElementById('engine-pill').classList.contains('online')).toBe(online);
    expect(text('#engine-toggle')).toBe(toggle);
    expect(document.getElementById('engine-toggle').disabled).toBe(disabled);
  });

  test('a pause from the tray reaches the label and the pill at the next poll', async () => {
    vi.useFakeTimers();
    let running = true;
    installHost(hostHandlers({ tidewell_status: () => statusReport({ engine_running: running }) }));
    await bootPage();
    expect(text('#engine-toggle')).toBe('Pause protection');
    running = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(text('#engine-toggle')).toBe('Resume protection');
    expect(text('#engine-pill')).toBe('Paused');
    running = true;
    await vi.advanceTimersByTimeAsync(1500);
    expect(text('#engine-toggle')).toBe('Pause protection');
  });

  test('the toggle pauses, refreshes and draws the frame again', async () => {
    let running = true;
    const host = installHost(
      hostHandlers({
        tidewell_status: () => statusReport({ engine_running: running }),
        pause_engine: () => {
          running = false;
          return null;
        },
      }),
    );
    await bootPage();
    document.getElementById('engine-toggle').click();
    await settle();
    expect(host.count('pause_engine')).toBe(1);
    expect(text('#engine-toggle')).toBe('Resume protection');
    expect(document.getElementById('engine-toggle').disabled).toBe(false);
  });

  test('a refused toggle shows the toast and enables the button again', async () => {
    installHost(hostHandlers({ pause_engine: () => Promise.reject('engine <busy>') }));
    await bootPage();
    document.getElementById('engine-toggle').click();
    await settle();
    expect(toastText()).toEqual(['Protection state could not be changed: engine <busy>']);
    expect(document.getElementById('engine-toggle').disabled).toBe(false);
    expect(text('#engine-toggle')).toBe('Pause protection');
  });
});

describe('status poll', () => {
  test('a slow status call skips the ticks it spans; the poll never overlaps or queues', async () => {
    vi.useFakeTimers();
    const host = installHost(hostHandlers());
    await bootPage();
    const slow = deferred();
    host.handlers.tidewell_status = () => slow.promise;
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('tidewell_status')).toBe(2);
    await vi.advanceTimersByTimeAsync(1500 * 4);
    expect(host.count('tidewell_status')).toBe(2);
    host.handlers.tidewell_status = () => statusReport();
    slow.resolve(statusReport());
    await vi.advanceTimersByTimeAsync(1);
    expect(host.count('tidewell_status')).toBe(2);
    await vi.advanceTimersByTimeAsync(1499);
    expect(host.count('tidewell_status')).toBe(3);
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('tidewell_status')).toBe(4);
  });

  test('a failing poll is logged and the next tick tries again', async () => {
    vi.useFakeTimers();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = installHost(hostHandlers());
    await bootPage();
    host.handlers.tidewell_status = () => Promise.reject('status failed');
    await vi.advanceTimersByTimeAsync(1500);
    expect(logged).toHaveBeenCalledWith('status poll failed:', 'status failed');
    host.handlers.tidewell_status = () => statusReport({ engine_running: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(text('#engine-pill')).toBe('Paused');
    expect(toastText()).toEqual([]);
    logged.mockRestore();
  });
});

describe('toast', () => {
  test('one at a time, each removed 3200 ms after it appeared, as plain text', async () => {
    vi.useFakeTimers();
    const { showToast } = await import('../src/toast.js');
    showToast('first');
    await vi.advanceTimersByTimeAsync(2000);
    showToast('<b>second</b> & more', 'error');
    expect(toastText()).toEqual(['<b>second</b> & more']);
    expect(document.querySelector('.toast b')).toBeNull();
    expect(document.querySelector('.toast').classList.contains('error')).toBe(true);
    await vi.advanceTimersByTimeAsync(3199);
    expect(toastText()).toEqual(['<b>second</b> & more']);
    await vi.advanceTimersByTimeAsync(1);
    expect(toastText()).toEqual([]);
  });
});

describe('onboarding', () => {
  function onboardingHost(status = {}, overrides = {}) {
    return installHost(
      hostHandlers({
        get_settings: () => settingsView({ onboarding_complete: false, protected_roots: [] }),
        tidewell_status: () => statusReport({ engine_running: false, onboarding_complete: false, ...status }),
        save_settings: ({ input }) => settingsView({ ...input }),
        choose_folder: () => '/home/u/<Pictures> & "more"',
        ...overrides,
      }),
    );
  }

  function choose(mode) {
    const radio = document.querySelector(`input[name="storage-mode"][value="${mode}"]`);
    radio.checked = true;
    radio.dispatchEvent(new Event('change', { bubbles: true }));
  }

  test('shows the first three suggestions checked, the automatic choice and the disk note', async () => {
    onboardingHost({ free_bytes: 120 * GIB, safety_reserve_bytes: 50 * GIB, recommended_quota_bytes: 10 * GIB });
    await bootPage();
    const boxes = [...document.querySelectorAll('.folder-check')];
    expect(boxes.map((b) => b.dataset.path)).toEqual(['/home/u/Desktop', '/home/u/Documents', '/home/u/Downloads']);
    expect(boxes.every((b) => b.checked)).toBe(true);
    expect(document.querySelector('input[name="storage-mode"]:checked').value).toBe('automatic');
    expect(document.body.textContent).toContain('10 GB quota \u00B7 10 GB currently available before Safety Reserve');
    expect(text('.disk-note')).toBe(
      '120 GB free \u00B7 Tidewell will always preserve at least 50 GB as disk safety reserve.',
    );
    expect(document.getElementById('start-protection').disabled).toBe(false);
    expect(document.getElementById('onboarding-quota').disabled).toBe(true);
  });

  test('free space at the Safety Reserve blocks the start but not adding folders', async () => {
    onboardingHost({ free_bytes: 50 * GIB, safety_reserve_bytes: 50 * GIB });
    await bootPage();
    expect(text('.disk-note.warning')).toBe(
      'Protection cannot start yet: 50 GB is free, below the 50 GB Safety Reserve. Free additional disk space ' +
        'and try again.',
    );
    expect(document.getElementById('start-protection').disabled).toBe(true);
    expect(text('.fine-print')).toBe(
      'Folder selection is safe to configure now; protection can start after disk space is recovered.',
    );
    document.getElementById('add-folder').click();
    await settle();
    expect(document.querySelectorAll('.folder-check')).toHaveLength(4);
    expect(document.querySelectorAll('.folder-check')[3].dataset.path).toBe('/home/u/<Pictures> & "more"');
    expect(text('.folder-choice:last-child strong')).toBe('<Pictures> & "more"');
  });

  test('a folder already listed is not added twice', async () => {
    onboardingHost({}, { choose_folder: () => '/home/u/Desktop' });
    await bootPage();
    document.getElementById('add-folder').click();
    await settle();
    expect(document.querySelectorAll('.folder-check')).toHaveLength(3);
  });

  test.each([
    ['2048.5', null],
    ['0', null],
    ['', null],
    ['abc', null],
    ['1.5', 1610612736],
    ['2048', 2048 * GIB],
    ['1', GIB],
  ])('custom quota %j', async (value, bytes) => {
    const host = onboardingHost();
    await bootPage();
    choose('fixed');
    expect(document.getElementById('onboarding-quota').disabled).toBe(false);
    document.getElementById('onboarding-quota').value = value;
    document.getElementById('start-protection').click();
    await settle();
    if (bytes === null) {
      expect(toastText()).toEqual(['Custom quota must be between 1 GB and 2048 GB.']);
      expect(host.count('save_settings')).toBe(0);
    } else {
      expect(host.last('save_settings').args).toEqual({
        input: {
          onboarding_complete: true,
          protected_roots: ['/home/u/Desktop', '/home/u/Documents', '/home/u/Downloads'],
          storage_mode: 'fixed',
          custom_quota_bytes: bytes,
        },
      });
      expect(text('.header h1')).toBe('Overview');
    }
  });

  test('every suggestion unchecked: the folder toast and nothing sent', async () => {
    const host = onboardingHost();
    await bootPage();
    for (const box of document.querySelectorAll('.folder-check')) box.checked = false;
    document.getElementById('start-protection').click();
    await settle();
    expect(toastText()).toEqual(['Choose at least one folder to protect.']);
    expect(host.count('save_settings')).toBe(0);
  });

  test('the unbounded choice sends no quota and only the checked folders, in order', async () => {
    const host = onboardingHost();
    await bootPage();
    document.querySelectorAll('.folder-check')[1].checked = false;
    choose('unbounded');
    document.getElementById('start-protection').click();
    await settle();
    expect(host.last('save_settings').args.input).toEqual({
      onboarding_complete: true,
      protected_roots: ['/home/u/Desktop', '/home/u/Downloads'],
      storage_mode: 'unbounded',
      custom_quota_bytes: null,
    });
  });

  test('a refused save shows the text and enables the button again', async () => {
    onboardingHost({}, { save_settings: () => Promise.reject('Not enough free space <disk>') });
    await bootPage();
    document.getElementById('start-protection').click();
    await settle();
    expect(toastText()).toEqual(['Not enough free space <disk>']);
    expect(document.getElementById('start-protection').disabled).toBe(false);
    expect(document.querySelector('.onboarding')).not.toBeNull();
  });
});
