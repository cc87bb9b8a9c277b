import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Grants } from '../src/grants.mjs';

function clocked(options) {
  const clock = { ms: 1_700_000_000_000 };
  return { clock, grants: new Grants({ ...options, now: () => clock.ms }) };
}

test('a help room opens once, after the delay and before the expiry', () => {
  const { clock, grants } = clocked({ helpTtl: 60, helpDelay: 20 });
  const t = grants.mintHelp();
  assert.equal(t.expires, 1_700_000_060);
  const check = () => grants.checkRoom(t.agentPass, t.house, t.room).status ?? 'ok';
  assert.equal(check(), 425);
  clock.ms += 19_999;
  assert.equal(check(), 425);
  clock.ms += 1;
  assert.equal(check(), 'ok');
  assert.equal(check(), 410, 'the agent pass is one-time');

  const late = grants.mintHelp();
  clock.ms += 60_000;
  assert.equal(grants.checkRoom(late.agentPass, late.house, late.room).status, 410);
  assert.deepEqual(grants.redeemHelp(late.code, 'Ann'), { error: 'code_expired' });
});

test('room passes open only their own room; the development pass opens any', () => {
  const { grants } = clocked({ devPass: 'dp' });
  const s = grants.createSession({ house: 'h', room: 'r' });
  const table = [
    [s.agentPass, 'h', 'r', { role: 'agent', subject: 'agent:r' }],
    [s.viewerPass, 'h', 'r', { role: 'viewer', subject: 'house:h' }],
    [s.agentPass, 'h', 'other', 403],
    [s.agentPass, 'H', 'r', 403],
    ['dp', 'any', 'room', { role: 'member', subject: 'dev' }],
    ['DP', 'any', 'room', 403],
    ['', 'h', 'r', 403],
  ];
  for (const [pass, house, room, expected] of table) {
    const result = grants.checkRoom(pass, house, room);
    if (typeof expected === 'number') assert.equal(result.status, expected, `${house}/${room}`);
    else assert.deepEqual({ ...result.member, name: undefined }, { ...expected, name: undefined });
  }
  assert.equal(grants.checkServe('dp'), true);
  assert.equal(new Grants().checkServe(''), false, 'no development pass unless one is set');
});
