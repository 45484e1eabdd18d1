// The page's words for the dashboard routes' refusals.
import { test } from "node:test";
import assert from "node:assert/strict";

const { linkFailureText } = await import("../api.js");

test("a refused code says why in the page's own words", () => {
  const cases = [
    [{ status: 404, message: "no machine is waiting for this code, or it has expired" }, /unknown or has expired/],
    [{ status: 429, message: "too many wrong codes were typed; wait ten minutes, then try again" }, /^Too many wrong codes.*ten minutes/],
    [{ status: 500, message: "postgres: gone" }, /^Linking failed: postgres: gone$/],
  ];
  for (const [err, want] of cases) assert.match(linkFailureText(err), want, String(err.status));
  assert.doesNotMatch(linkFailureText({ status: 429 }), /unknown or has expired/);
});
