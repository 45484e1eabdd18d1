// The page's signing code against the shared table of cases; the agent's Verify checks the same
// table (tools/devserver/web/sign_test.cpp), so the two sides cannot drift apart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";

// Node 18 (Debian's) keeps WebCrypto off the global object; the page finds it there.
if (!globalThis.crypto) globalThis.crypto = webcrypto;
const { importKey, sign } = await import("../sign.js");

const { cases } = JSON.parse(readFileSync(new URL("./sign_cases.json", import.meta.url), "utf8"));

test("every case signs to its signature", async () => {
  assert.ok(cases.length > 0);
  for (const c of cases) {
    const key = await importKey(c.key);
    assert.equal(await sign(key, c.channel, BigInt(c.counter), c.batch), c.signature, c.note);
  }
});

test("counter, channel, batch and key each change the signature", async () => {
  const c = cases[0];
  const key = await importKey(c.key);
  const other = await importKey(cases.find((x) => x.key !== c.key).key);
  const n = BigInt(c.counter);
  for (const [what, got] of [
    ["counter", await sign(key, c.channel, n + 1n, c.batch)],
    ["channel", await sign(key, c.channel + "0", n, c.batch)],
    ["batch", await sign(key, c.channel, n, c.batch + " ")],
    ["key", await sign(other, c.channel, n, c.batch)],
  ]) {
    assert.notEqual(got, c.signature, what);
  }
  // Written without leading zeros whatever form the counter comes in.
  assert.equal(await sign(key, c.channel, Number(c.counter), c.batch), c.signature);
  await assert.rejects(sign(key, c.channel, -1, c.batch));
});
